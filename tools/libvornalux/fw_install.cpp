#include <vornalux/fw_install.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/libvornalux/error_meaning.h"
#include "tools/libvornalux/fail.h"
#include "tools/libvornalux/fw_chunks.h"
#include "tools/libvornalux/install_lock.h"
#include "tools/libvornalux/progress_reader.h"

namespace vornalux {
namespace {

const FileName kInstallFile{"mcu", "fw_install"};
const FileName kProgressFile{"mcu", "fw_install_progress"};
using Clock = std::chrono::steady_clock;

template <typename Callback, typename... Args>
void tell(const Callback &callback, Args &&...args) {
    if (callback)
        callback(std::forward<Args>(args)...);
}

constexpr std::chrono::milliseconds kProgressInterval{200};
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

// The writing side. A write to an attribute file cannot be ended early, so the writes run
// on a thread of their own while the caller's thread follows the progress and answers
// cancel requests.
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
    // Returns at the end of the writes, or after the interval.
    void wait_for_end(std::chrono::milliseconds interval) {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, interval, [this] { return done_.load(); });
    }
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
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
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
    std::mutex mutex_; // with ended_, wakes the follower at the end
    std::condition_variable ended_;
    std::optional<std::string> failure_; // read after join
    std::thread thread_;
};

// The library's threads are started with SIGINT and SIGTERM blocked, so that the process's
// handlers run on a thread of the caller's: a signal cannot end a write to an attribute file
// early (neither sysfs nor FUSE returns from it), and a handler meant for the caller's
// thread must not find a library thread instead.
class HeldSignals {
  public:
    HeldSignals() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

  private:
    sigset_t previous_;
};

void answer_cancel(Writer &writer, const InstallEvents &events) {
    if (writer.flashing()) {
        tell(events.note, "the flashing cannot be stopped safely (the MCU would be left without "
                          "firmware); it goes on, waiting for its end");
    } else {
        writer.stop_before_flashing();
        tell(events.note, "stopping before the flashing begins");
    }
}

// Told once when the board's files stop answering and once when they answer again.
class StallNote {
  public:
    void check(ProgressReader::Clock::duration unanswered, const InstallEvents &events) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(unanswered).count();
        if (!told_ && unanswered >= kStallLimit) {
            tell(events.note, "the board has not answered a progress read for " +
                         std::to_string(seconds) +
                         " s (a vornalux-sim that was stopped or hangs?); the install goes on "
                         "when it answers");
            told_ = true;
        } else if (told_ && unanswered == ProgressReader::Clock::duration::zero()) {
            tell(events.note, "the board answers again");
            told_ = false;
        }
    }

  private:
    bool told_ = false;
};

// Where the driver got to, also after a failure, before any message follows. A successful
// write has set 100; a board gone meanwhile (a simulator stopping after it) cannot say so.
void report_final(int progress_fd, bool installed, const InstallEvents &events) {
    if (std::optional<int> percent = read_progress(progress_fd))
        tell(events.progress, *percent);
    else if (installed)
        tell(events.progress, 100);
}

} // namespace

void install_firmware(const Board &board, const HexFile &file, const InstallEvents &events,
                      InstallControl *control) {
    std::vector<std::string> chunks = firmware_chunks(file);
    InstallLock lock(board);
    std::string path = board.root().path(kInstallFile);
    UniqueFd out = board.open_for_write(kInstallFile);
    UniqueFd progress = board.open_for_read(kProgressFile);
    std::optional<std::string> failure;
    {
        std::optional<HeldSignals> held(std::in_place);
        ProgressReader reader(progress.get());
        Writer writer(out.get(), chunks, path);
        held.reset();
        StallNote stall;
        unsigned answered = control != nullptr ? control->requests() : 0;
        while (!writer.done()) {
            writer.wait_for_end(kProgressInterval);
            for (; control != nullptr && answered < control->requests(); ++answered)
                answer_cancel(writer, events);
            if (std::optional<int> percent = reader.latest(); percent && writer.shows_progress())
                tell(events.progress, *percent);
            stall.check(reader.unanswered(), events);
            tell(events.waiting);
        }
        writer.join();
        failure = writer.failure();
    }
    report_final(progress.get(), !failure, events);
    if (failure)
        fail(*failure);
}

} // namespace vornalux
