#include "tools/vornaluxctl/fw_install.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/install_lock.h"
#include "tools/vornaluxctl/progress_reader.h"

namespace vxctl {
namespace {

const AttrName kInstallFile{"mcu", "fw_install"};
const AttrName kProgressFile{"mcu", "fw_install_progress"};
using Clock = std::chrono::steady_clock;
constexpr long kProgressIntervalNs = 200'000'000;
constexpr std::chrono::milliseconds kBusyRetry{50};
constexpr std::chrono::seconds kBusyPatience{10};
// sysfs answers a progress read at once, a simulated board within milliseconds: a read
// this old means the board's files have stopped answering.
constexpr std::chrono::seconds kStallLimit{5};

std::string install_error(const std::string &path, int error, bool flashing) {
    std::string line = "write " + path + ": " + errno_name(error) + ": ";
    if (error == EINVAL)
        return line + "the driver refused the file" + (flashing ? " (a model mismatch?)" : "") +
               "; see the kernel log";
    if (error == EIO && flashing)
        return line + "the MCU's boot loader did not answer as expected; the MCU has no valid "
                      "firmware until an install succeeds: run it again";
    std::string unchanged =
        flashing ? "" : "; the flashing had not begun: the MCU firmware is unchanged";
    return access_error(Access::write, path, error) + (error == ESHUTDOWN ? unchanged : "");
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

// The writing side. A signal cannot reach a thread inside a long write to an attribute
// file (neither sysfs nor FUSE returns from it early), so the writes run on a thread of
// their own with the signals blocked and the main thread takes the signals.
class Writer {
    static constexpr const char *kInterrupted =
        "interrupted before the flashing began; the MCU firmware is unchanged";

  public:
    Writer(int fd, const std::vector<std::string> &chunks, std::string path)
        : fd_(fd), chunks_(chunks), path_(std::move(path)), thread_([this] { run(); }) {}
    ~Writer() { join(); }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

    void stop_before_flashing() { stop_ = true; }
    bool flashing() const { return flashing_; }
    // Whether the progress file shows this install's progress: a write of it has reached
    // the driver, and none is waiting for the link (another's progress would show then).
    bool shows_progress() const { return started_ && !busy_waiting_; }
    bool done() const { return done_; }
    const std::optional<std::string> &failure() const { return failure_; }

  private:
    void run() {
        for (size_t i = 0; i < chunks_.size() && !failure_; ++i) {
            bool last = i + 1 == chunks_.size();
            if (stop_) {
                failure_ = kInterrupted;
                break;
            }
            flashing_ = last;
            if (last && i == 0)
                started_ = true; // one write: its progress is all there is to show
            write_chunk(chunks_[i], last);
            started_ = true; // the first write has set the progress to 0
        }
        done_ = true;
    }

    // A short write leaves the rest of a line pending in the driver, which the next write
    // completes, so the remainder simply follows.
    void write_chunk(const std::string &chunk, bool flashing) {
        std::string_view rest = chunk;
        Clock::time_point busy_since{};
        while (!rest.empty()) {
            ssize_t n = ::write(fd_, rest.data(), rest.size());
            int error = n < 0 ? errno : 0;
            if (error == EINTR)
                continue;
            // A stop asked for while the link is busy ends the waiting: nothing was taken.
            if (error == EBUSY && stop_) {
                failure_ = kInterrupted;
                return;
            }
            busy_waiting_ = error == EBUSY;
            if (error == EBUSY && busy_again(busy_since))
                continue;
            busy_waiting_ = false;
            if (n < 0) {
                failure_ = install_error(path_, error, flashing);
                return;
            }
            rest.remove_prefix(static_cast<size_t>(n));
            busy_since = {};
        }
    }

    int fd_;
    const std::vector<std::string> &chunks_;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> flashing_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> busy_waiting_{false};
    std::atomic<bool> done_{false};
    std::optional<std::string> failure_; // read after join
    std::thread thread_;
};

// Blocks SIGINT and SIGTERM in this thread (and so in the threads it starts) for as long as
// it lives; they are then taken with sigtimedwait.
class HeldSignals {
  public:
    HeldSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    // A signal that came within the wait, or 0.
    int wait() {
        timespec interval{0, kProgressIntervalNs};
        int sig = sigtimedwait(&set_, nullptr, &interval);
        return sig > 0 ? sig : 0;
    }

  private:
    sigset_t set_;
    sigset_t previous_;
};

void answer_signal(Writer &writer, ProgressDisplay &display) {
    if (writer.flashing()) {
        display.note("the flashing cannot be stopped safely (the MCU would be left without "
                     "firmware); it goes on, waiting for its end");
    } else {
        writer.stop_before_flashing();
        display.note("stopping before the flashing begins");
    }
}

// Told once when the board's files stop answering and once when they answer again.
class StallNote {
  public:
    void check(ProgressReader::Clock::duration unanswered, ProgressDisplay &display) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(unanswered).count();
        if (!told_ && unanswered >= kStallLimit) {
            display.note("the board has not answered a progress read for " +
                         std::to_string(seconds) +
                         " s (a vornalux-sim that was stopped or hangs?); the install goes on "
                         "when it answers");
            told_ = true;
        } else if (told_ && unanswered == ProgressReader::Clock::duration::zero()) {
            display.note("the board answers again");
            told_ = false;
        }
    }

  private:
    bool told_ = false;
};

// Where the driver got to, also after a failure, before any message follows. A successful
// write has set 100; a board gone meanwhile (a simulator stopping after it) cannot say so.
void show_final(int progress_fd, bool installed, ProgressDisplay &display) {
    if (std::optional<int> percent = read_progress(progress_fd))
        display.show(*percent);
    else if (installed)
        display.show(100);
}

} // namespace

void install_firmware(const AttrFiles &files, const std::vector<std::string> &chunks,
                      ProgressDisplay &display, size_t image_bytes) {
    InstallLock lock(files);
    std::string path = files.root().path(kInstallFile);
    UniqueFd out = files.open_for_write(kInstallFile);
    UniqueFd progress = files.open_for_read(kProgressFile);
    HeldSignals signals;
    std::optional<std::string> failure;
    {
        ProgressReader reader(progress.get());
        Writer writer(out.get(), chunks, path);
        StallNote stall;
        while (!writer.done()) {
            if (signals.wait() != 0)
                answer_signal(writer, display);
            if (std::optional<int> percent = reader.latest(); percent && writer.shows_progress())
                display.show(*percent);
            stall.check(reader.unanswered(), display);
        }
        writer.join();
        failure = writer.failure();
    }
    show_final(progress.get(), !failure, display);
    display.finish(!failure, image_bytes);
    if (failure)
        fail(*failure);
}

} // namespace vxctl
