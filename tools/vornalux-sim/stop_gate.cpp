#define FUSE_USE_VERSION 312
#include "tools/vornalux-sim/stop_gate.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vxtool {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the signal handler reaches: plain atomics, as a handler may touch nothing else.
std::atomic<fuse_session *> gateSession{nullptr};
std::atomic<int> runningWrites{0};
std::atomic<bool> stopAsked{false};
std::atomic<int> noticeFd{-1};

// The stop is recorded before the running writes are counted, and a write's start and end
// are counted before the stop is looked at: whichever comes second sees the other, so the
// loop ends, and no write starts after a stop that let the loop end.
void on_stop_signal(int) {
    const int saved = errno;
    stopAsked.store(true);
    if (runningWrites.load() == 0) {
        fuse_session_exit(gateSession.load());
    } else {
        const char byte = 1;
        [[maybe_unused]] ssize_t ignored = write(noticeFd.load(), &byte, 1);
    }
    errno = saved;
}

void set_handlers(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals)
        sigaction(sig, &action, nullptr);
}

} // namespace

StopGate::StopGate(fuse_session *session, WaitNotice notice) : notice_(std::move(notice)) {
    if (pipe2(wake_, O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
    gateSession = session;
    runningWrites = 0;
    stopAsked = false;
    noticeFd = wake_[1];
    signal(SIGPIPE, SIG_IGN); // a reply to a writer that went away must not end the run
    set_handlers(on_stop_signal);
    notices_ = std::thread([this] { watch_for_notices(); });
}

StopGate::~StopGate() {
    set_handlers(SIG_DFL);
    noticeFd = -1;
    if (wake_[1] >= 0)
        close(wake_[1]); // ends the notice thread's read
    if (notices_.joinable())
        notices_.join();
    if (wake_[0] >= 0)
        close(wake_[0]);
    gateSession = nullptr;
}

// Counted before the stop is looked at, as in the handler: a stop that saw no write running
// has ended the loop already, and this write is then refused too.
bool StopGate::admit_write(const std::string &path) {
    ++runningWrites;
    if (stopAsked.load()) {
        count_end();
        return false;
    }
    std::lock_guard lock(mutex_);
    running_.insert(path);
    return true;
}

void StopGate::write_ended(const std::string &path) {
    {
        std::lock_guard lock(mutex_);
        running_.erase(running_.find(path));
    }
    count_end();
}

void StopGate::count_end() {
    if (--runningWrites == 0 && stopAsked.load())
        fuse_session_exit(gateSession.load());
}

// The thread starts with the stop signals blocked (the caller holds them), so the handler
// never runs here.
void StopGate::watch_for_notices() {
    char byte = 0;
    for (;;) {
        ssize_t n = read(wake_[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        std::vector<std::string> running;
        {
            std::lock_guard lock(mutex_);
            running.assign(running_.begin(), running_.end());
        }
        if (!running.empty())
            notice_(running);
    }
}

} // namespace vxtool
