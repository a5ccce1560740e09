// watch: the library's changes of debounced inputs, printed as they come.
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include <vornalux/watch.h>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/verbs.h"
#include "tools/vornaluxctl/watch_format.h"

namespace vxctl {
namespace {

constexpr long kMaxIdleSeconds = 1000000;

volatile std::sig_atomic_t stopRequested = 0;

void request_stop(int) {
    stopRequested = 1;
}

// Without SA_RESTART, so that a signal ends the wait in poll() at once.
void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

struct Output {
    std::string format; // empty: the default line
    bool json = false;
    std::string edges = "both";

    // A file's first value (--initial) is no change: it is printed whatever the edges.
    void print(const Change &change, bool initial = false) const {
        if (!initial && !counts(change))
            return;
        std::string line = json             ? json_line(change)
                           : format.empty() ? change.time + " " + change.file + " " + change.value
                                            : *formatted(format, change);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    bool counts(const Change &change) const { return edges == "both" || change.edge == edges; }
};

Output output_of(const ParsedArgs &args) {
    Output output;
    output.json = args.has("--json");
    output.format = args.value("--format").value_or("");
    if (output.json && !output.format.empty())
        usage_error("--json and --format exclude each other");
    if (!output.format.empty())
        check_format(output.format);
    output.edges = args.value("--edges").value_or("both");
    if (output.edges != "both" && output.edges != "rising" && output.edges != "falling")
        usage_error("--edges takes rising, falling or both, not '" + output.edges + "'");
    return output;
}

// The wait for the next change: until the idle time since the last change is used up;
// without end for none.
std::optional<std::chrono::milliseconds> wait_for(std::optional<long> idle_seconds,
                                                  std::chrono::steady_clock::time_point last) {
    if (!idle_seconds)
        return std::nullopt;
    auto left = last + std::chrono::seconds(*idle_seconds) - std::chrono::steady_clock::now();
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

} // namespace

int run_watch(const ParsedArgs &args, const Board &board) {
    if (args.operands.empty())
        usage_error("expected one or more DEVICE/FILE names");
    long limit = args.number("--count", 1, 1000000000).value_or(0);
    std::optional<long> idle = args.number("--idle-timeout", 1, kMaxIdleSeconds);
    Output output = output_of(args);
    catch_stop_signals();
    Watch watch(board, args.operands, args.has("--realtime"));
    if (args.has("--initial"))
        for (const Change &value : watch.current())
            output.print(value, true);
    auto last_change = std::chrono::steady_clock::now();
    for (long changes = 0; limit == 0 || changes < limit;) {
        if (stopRequested)
            return kExitOk;
        std::optional<Change> change = watch.next(wait_for(idle, last_change));
        if (!change) {
            if (idle && std::chrono::steady_clock::now() - last_change >= std::chrono::seconds(*idle))
                return kExitOk; // idle for --idle-timeout
            continue;
        }
        last_change = std::chrono::steady_clock::now();
        output.print(*change);
        changes += output.counts(*change) ? 1 : 0;
    }
    return kExitOk;
}

} // namespace vxctl
