#include "tools/vornaluxctl/fw_install.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "tools/vornaluxctl/ctl_error.h"

namespace vxctl {
namespace {

const AttrName kInstallFile{"mcu", "fw_install"};
const AttrName kProgressFile{"mcu", "fw_install_progress"};
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kProgressInterval{200};
constexpr std::chrono::milliseconds kBusyRetry{50};
constexpr std::chrono::seconds kBusyPatience{10};

// 0: taking the file in (an interrupt stops before the next write); 1: flashing, which the
// driver runs inside one write and nothing can stop.
std::atomic<int> phase{0};
std::atomic<bool> interrupted{false};

void on_interrupt(int) {
    interrupted = true;
    if (phase == 1) {
        static const char note[] =
            "vornaluxctl: the flashing cannot be stopped safely; waiting for it to end\n";
        (void)!::write(STDERR_FILENO, note, sizeof note - 1);
    }
}

// SA_RESTART: the write of the flashing run must not come back early.
void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::optional<int> read_progress(int fd) {
    ReadResult r = reread(fd);
    std::string text = value_of(std::move(r.text));
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.error != 0 || text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Reads the progress file every interval until stopped; the display is its own meanwhile.
class ProgressPoller {
  public:
    ProgressPoller(int fd, ProgressDisplay &display)
        : fd_(fd), display_(display), thread_([this] { loop(); }) {}
    ~ProgressPoller() { stop(); }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

  private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            lock.unlock();
            if (std::optional<int> percent = read_progress(fd_))
                display_.show(*percent);
            lock.lock();
            wake_.wait_for(lock, kProgressInterval, [this] { return stopping_; });
        }
    }

    int fd_;
    ProgressDisplay &display_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

std::string install_error(const std::string &path, int error, bool flashing) {
    std::string line = "write " + path + ": " + errno_name(error) + ": ";
    if (error == EINVAL)
        return line + "the driver refused the file" + (flashing ? " (a model mismatch?)" : "") +
               "; see the kernel log";
    if (error == EIO && flashing)
        return line + "the MCU's boot loader did not answer as expected; the MCU has no valid "
                      "firmware until an install succeeds: run it again";
    return line + errno_meaning(error, Access::write);
}

// A write refused with EBUSY changed nothing in the driver (it did not get the link), so
// it is tried again for a while: another process's settings access holds the link for a
// fraction of a second only.
bool busy_again(Clock::time_point &since) {
    Clock::time_point now = Clock::now();
    if (since == Clock::time_point{})
        since = now;
    if (now - since >= kBusyPatience)
        return false;
    std::this_thread::sleep_for(kBusyRetry);
    return true;
}

// A short write leaves the rest of a line pending in the driver, which the next write
// completes, so the remainder simply follows.
void write_chunk(int fd, const std::string &chunk, const std::string &path, bool flashing) {
    std::string_view rest = chunk;
    Clock::time_point busy_since{};
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && (errno == EINTR || (errno == EBUSY && busy_again(busy_since))))
            continue;
        if (n < 0)
            fail(install_error(path, errno, flashing));
        rest.remove_prefix(static_cast<size_t>(n));
        busy_since = {};
    }
}

// Shows where the driver got to, also after a failure, and ends the bar's line before any
// message follows it.
void show_final(int progress_fd, ProgressDisplay &display) {
    if (std::optional<int> percent = read_progress(progress_fd))
        display.show(*percent);
    display.finish();
}

void write_all(int out, const std::vector<std::string> &chunks, const std::string &path) {
    for (size_t i = 1; i < chunks.size(); ++i) {
        if (interrupted)
            fail("interrupted before the flashing began; the MCU firmware is unchanged");
        bool last = i + 1 == chunks.size();
        if (last)
            phase = 1;
        write_chunk(out, chunks[i], path, last);
    }
}

} // namespace

void install_firmware(const AttrFiles &files, const std::vector<std::string> &chunks,
                      ProgressDisplay &display) {
    std::string path = files.root().path(kInstallFile);
    UniqueFd out = files.open_for_write(kInstallFile);
    UniqueFd progress = files.open_for_read(kProgressFile);
    catch_interrupts();
    if (chunks.size() == 1)
        phase = 1;
    // The first write sets the progress to 0: polling before it would show the value an
    // earlier install left.
    write_chunk(out.get(), chunks.front(), path, chunks.size() == 1);
    ProgressPoller poller(progress.get(), display);
    try {
        write_all(out.get(), chunks, path);
    } catch (const CtlError &) {
        poller.stop();
        show_final(progress.get(), display);
        throw;
    }
    poller.stop();
    show_final(progress.get(), display);
}

} // namespace vxctl
