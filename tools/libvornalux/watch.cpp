// Watching: waits in poll() for the driver's change notifications on debounced inputs.
#include <vornalux/watch.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <vornalux/file_kinds.h>
#include <vornalux/suggest.h>

#include "tools/libvornalux/error_meaning.h"
#include "tools/libvornalux/fail.h"

namespace vornalux {

struct Watch::Watched {
    FileName name;
    std::string path;
    UniqueFd fd;
    std::string value;
};

// Where the time stamps come from: the wall clock when asked for, else a simulated board's
// virtual clock where there is one, else the monotonic clock.
class Watch::StampClock {
  public:
    StampClock(const Board &board, bool realtime) {
        struct stat st {};
        std::string board_clock = board.root().board_clock();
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

namespace {

FileName notifying_name(const Board &board, const std::string &operand) {
    FileName name = parse_attr_name(operand);
    if (is_watchable(name))
        return name;
    std::vector<std::string> watchable = watchable_files(board);
    std::string hint = did_you_mean(operand, watchable);
    if (hint.empty()) {
        hint = "; watch takes ";
        for (size_t i = 0; i < watchable.size(); ++i)
            hint += (i == 0 ? "" : i + 1 == watchable.size() ? " and " : ", ") + watchable[i];
    }
    if (board.exists(name))
        usage_error("'" + operand + "' does not announce its changes" + hint);
    usage_error("no file '" + operand + "' on this board model" + hint);
}

// sysfs wants a read before the first wait: the open file remembers which change it has
// seen, and poll reports the ones after it.
std::string read_value(int fd, const std::string &path) {
    ReadResult r = reread(fd);
    if (r.error != 0)
        fail(access_error(Access::read, path, r.error));
    return value_of(std::move(r.text));
}

} // namespace

std::string edge_between(const std::string &before, const std::string &after) {
    if (before == "0" && after == "1")
        return "rising";
    if (before == "1" && after == "0")
        return "falling";
    return "";
}

std::vector<std::string> watchable_files(const Board &board) {
    std::vector<std::string> names;
    for (const std::string &device : board.devices())
        for (const FileEntry &entry : board.files(device))
            if (FileName name{device, entry.name}; is_watchable(name))
                names.push_back(name.text());
    return names;
}

Watch::Watch(const Board &board, const std::vector<std::string> &files, bool realtime)
    : clock_(std::make_unique<StampClock>(board, realtime)) {
    if (files.empty())
        usage_error("expected one or more DEVICE/FILE names");
    for (const std::string &operand : files) {
        FileName name = notifying_name(board, operand);
        Watched w{name, board.root().path(name), board.open_for_read(name), {}};
        w.value = read_value(w.fd.get(), w.path);
        watched_.push_back(std::move(w));
    }
}

Watch::~Watch() = default;
Watch::Watch(Watch &&) noexcept = default;
Watch &Watch::operator=(Watch &&) noexcept = default;

std::vector<Change> Watch::current() const {
    std::vector<Change> values;
    for (const Watched &w : watched_)
        values.push_back({clock_->now(), w.name.text(), w.value, ""});
    return values;
}

std::optional<Change> Watch::next(std::optional<std::chrono::milliseconds> timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::hours(0));
    std::vector<pollfd> fds;
    for (const Watched &w : watched_)
        fds.push_back({w.fd.get(), POLLPRI | POLLERR, 0});
    while (pending_.empty()) {
        int wait_ms = -1;
        if (timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
        }
        int ready = poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0 && errno == EINTR)
            return std::nullopt;
        if (ready < 0)
            fail(std::string("poll: ") + errno_name(errno));
        if (ready == 0)
            return std::nullopt;
        for (size_t i = 0; i < fds.size(); ++i) {
            Watched &w = watched_[i];
            if (fds[i].revents & POLLNVAL)
                fail(w.path + ": the file went away");
            if ((fds[i].revents & (POLLPRI | POLLERR)) == 0)
                continue;
            std::string value = read_value(w.fd.get(), w.path);
            if (value == w.value)
                continue;
            pending_.push_back({clock_->now(), w.name.text(), value, edge_between(w.value, value)});
            w.value = std::move(value);
        }
    }
    Change change = std::move(pending_.front());
    pending_.pop_front();
    return change;
}

} // namespace vornalux
