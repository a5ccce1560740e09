// Follows mcu/fw_install_progress on a thread of its own, so that a read the board does not
// answer (a vornalux-sim that was stopped or hangs) holds neither the display nor Ctrl-C,
// and the install can say why its progress stands still.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace vornalux {

// The percentage an open progress file shows now; nullopt when it cannot be read as one.
std::optional<int> read_progress(int fd);

class ProgressReader {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressReader(int fd);
    ~ProgressReader(); // waits for a read under way
    ProgressReader(const ProgressReader &) = delete;
    ProgressReader &operator=(const ProgressReader &) = delete;

    // The last percentage read; nullopt before the first.
    std::optional<int> latest() const;
    // How long the read under way has waited for the board; zero when none is waiting.
    Clock::duration unanswered() const;

  private:
    void run();

    int fd_;
    std::atomic<int> latest_{-1};
    std::atomic<Clock::rep> waiting_since_{0}; // 0: no read under way
    std::mutex mutex_;                         // with wake_, ends the pause between reads
    std::condition_variable wake_;
    bool stop_ = false; // guarded by mutex_
    std::thread thread_;
};

} // namespace vornalux
