// watch: waits in poll() for the driver's change notifications on debounced inputs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/file_kinds.h"
#include "tools/vornaluxctl/suggest.h"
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

struct Watched {
    AttrName name;
    std::string path;
    UniqueFd fd;
    std::string value;
};

// Where the time stamps come from: the wall clock when asked for, else a simulated board's
// virtual clock where there is one, else the monotonic clock.
class StampClock {
  public:
    StampClock(const AttrFiles &files, bool realtime) {
        struct stat st {};
        std::string board_clock = files.root().board_clock();
        if (!realtime && stat(board_clock.c_str(), &st) == 0)
            board_ = UniqueFd(::open(board_clock.c_str(), O_RDONLY | O_CLOEXEC));
        clock_ = realtime ? CLOCK_REALTIME : CLOCK_MONOTONIC;
    }
    std::string now() const {
        if (board_.get() >= 0) {
            ReadResult r = reread(board_.get());
            if (r.error == 0)
                return value_of(std::move(r.text));
        }
        timespec now{};
        clock_gettime(clock_, &now);
        char text[48];
        std::snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(now.tv_sec),
                      now.tv_nsec / 1000);
        return text;
    }

  private:
    UniqueFd board_;
    clockid_t clock_;
};

struct Output {
    std::string format; // empty: the default line
    bool json = false;
    std::string edges = "both";

    void print(const Change &change) const {
        if (edges != "both" && change.edge != edges)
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

// The files of this board whose changes the driver announces (file_kinds.h); any other
// file would never wake poll().
std::vector<std::string> watchable_files(const AttrFiles &files) {
    std::vector<std::string> names;
    for (const std::string &device : files.devices())
        for (const FileEntry &entry : files.files(device))
            if (AttrName name{device, entry.name}; is_watchable(name))
                names.push_back(name.text());
    return names;
}

AttrName notifying_name(const AttrFiles &files, const std::string &operand) {
    AttrName name = parse_attr_name(operand);
    if (is_watchable(name))
        return name;
    std::vector<std::string> watchable = watchable_files(files);
    std::string hint = did_you_mean(operand, watchable);
    if (hint.empty()) {
        hint = "; watch takes ";
        for (size_t i = 0; i < watchable.size(); ++i)
            hint += (i == 0 ? "" : i + 1 == watchable.size() ? " and " : ", ") + watchable[i];
    }
    if (files.exists(name))
        usage_error("'" + operand + "' does not announce its changes" + hint);
    usage_error("no file '" + operand + "' on this board model" + hint);
}

// sysfs wants a read before the first wait: the open file remembers which change it has
// seen, and poll reports the ones after it.
std::string read_value(const Watched &w) {
    ReadResult r = reread(w.fd.get());
    if (r.error != 0)
        fail(access_error(Access::read, w.path, r.error));
    return value_of(std::move(r.text));
}

std::vector<Watched> open_all(const ParsedArgs &args, const AttrFiles &files) {
    std::vector<Watched> watched;
    for (const std::string &operand : args.operands) {
        AttrName name = notifying_name(files, operand);
        Watched w{name, files.root().path(name), files.open_for_read(name), {}};
        w.value = read_value(w);
        watched.push_back(std::move(w));
    }
    return watched;
}

// The change of one woken file; nullopt when its value is unchanged.
std::optional<Change> take_change(Watched &w, const StampClock &clock) {
    std::string value = read_value(w);
    if (value == w.value)
        return std::nullopt;
    Change change{clock.now(), w.name.text(), value, edge_between(w.value, value)};
    w.value = std::move(value);
    return change;
}

// poll()'s timeout: until the idle time since the last change is used up; -1 for none.
int wait_ms(std::optional<long> idle_seconds, std::chrono::steady_clock::time_point last) {
    if (!idle_seconds)
        return -1;
    auto left = last + std::chrono::seconds(*idle_seconds) - std::chrono::steady_clock::now();
    return static_cast<int>(
        std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
}

} // namespace

int run_watch(const ParsedArgs &args, const AttrFiles &files) {
    if (args.operands.empty())
        usage_error("expected one or more DEVICE/FILE names");
    long limit = args.number("--count", 1, 1000000000).value_or(0);
    std::optional<long> idle = args.number("--idle-timeout", 1, kMaxIdleSeconds);
    Output output = output_of(args);
    StampClock clock(files, args.has("--realtime"));
    catch_stop_signals();
    std::vector<Watched> watched = open_all(args, files);
    if (args.has("--initial"))
        for (const Watched &w : watched)
            output.print({clock.now(), w.name.text(), w.value, ""});
    std::vector<pollfd> fds;
    for (const Watched &w : watched)
        fds.push_back({w.fd.get(), POLLPRI | POLLERR, 0});
    auto last_change = std::chrono::steady_clock::now();
    for (long changes = 0; limit == 0 || changes < limit;) {
        if (stopRequested)
            return kExitOk;
        int ready = poll(fds.data(), fds.size(), wait_ms(idle, last_change));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            fail(std::string("poll: ") + errno_name(errno));
        if (ready == 0)
            return kExitOk; // idle for --idle-timeout
        for (size_t i = 0; i < fds.size() && (limit == 0 || changes < limit); ++i) {
            if (fds[i].revents & POLLNVAL)
                fail(watched[i].path + ": the file went away");
            if ((fds[i].revents & (POLLPRI | POLLERR)) == 0)
                continue;
            std::optional<Change> change = take_change(watched[i], clock);
            if (!change)
                continue;
            last_change = std::chrono::steady_clock::now();
            output.print(*change);
            changes += output.counts(*change) ? 1 : 0;
        }
    }
    return kExitOk;
}

} // namespace vxctl
