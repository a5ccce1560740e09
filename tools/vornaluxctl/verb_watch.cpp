// watch: waits in poll() for the driver's change notifications on debounced inputs.
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/verbs.h"

namespace vxctl {
namespace {

// The files whose changes the driver announces; any other file would never wake poll().
constexpr const char *kNotifying[] = {"button/status_deb", "ups/battery", "watchdog/expired"};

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

AttrName notifying_name(const std::string &operand) {
    AttrName name = parse_attr_name(operand);
    for (const char *file : kNotifying)
        if (name.text() == file)
            return name;
    usage_error("'" + operand +
                "' does not announce its changes; watch takes button/status_deb, "
                "ups/battery and watchdog/expired");
}

std::string stamp(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(now.tv_sec),
                  now.tv_nsec / 1000);
    return text;
}

void print_value(const Watched &w, clockid_t clock) {
    std::printf("%s %s %s\n", stamp(clock).c_str(), w.name.text().c_str(), w.value.c_str());
    std::fflush(stdout);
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
        AttrName name = notifying_name(operand);
        Watched w{name, files.root().path(name), files.open_for_read(name), {}};
        w.value = read_value(w);
        watched.push_back(std::move(w));
    }
    return watched;
}

// Prints the change of one woken file; false when its value is unchanged.
bool take_change(Watched &w, clockid_t clock) {
    std::string value = read_value(w);
    if (value == w.value)
        return false;
    w.value = std::move(value);
    print_value(w, clock);
    return true;
}

} // namespace

int run_watch(const ParsedArgs &args, const AttrFiles &files) {
    if (args.operands.empty())
        usage_error("expected one or more DEVICE/FILE names");
    long limit = args.number("--count", 1, 1000000000).value_or(0);
    clockid_t clock = args.has("--realtime") ? CLOCK_REALTIME : CLOCK_MONOTONIC;
    catch_stop_signals();
    std::vector<Watched> watched = open_all(args, files);
    if (args.has("--initial"))
        for (const Watched &w : watched)
            print_value(w, clock);
    std::vector<pollfd> fds;
    for (const Watched &w : watched)
        fds.push_back({w.fd.get(), POLLPRI | POLLERR, 0});
    for (long changes = 0; limit == 0 || changes < limit;) {
        if (stopRequested)
            return kExitOk;
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            fail(std::string("poll: ") + errno_name(errno));
        }
        for (size_t i = 0; i < fds.size() && (limit == 0 || changes < limit); ++i) {
            if (fds[i].revents & POLLNVAL)
                fail(watched[i].path + ": the file went away");
            if ((fds[i].revents & (POLLPRI | POLLERR)) && take_change(watched[i], clock))
                ++changes;
        }
    }
    return kExitOk;
}

} // namespace vxctl
