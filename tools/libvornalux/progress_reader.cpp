#include "tools/libvornalux/progress_reader.h"

#include <charconv>
#include <string>

#include <vornalux/board.h>

namespace vornalux {
namespace {

constexpr std::chrono::milliseconds kReadInterval{200};

} // namespace

std::optional<int> read_progress(int fd) {
    ReadResult r = reread(fd);
    std::string text = value_of(std::move(r.text));
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.error != 0 || text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

ProgressReader::ProgressReader(int fd) : fd_(fd), thread_([this] { run(); }) {}

ProgressReader::~ProgressReader() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::optional<int> ProgressReader::latest() const {
    int value = latest_.load();
    return value < 0 ? std::nullopt : std::optional<int>(value);
}

ProgressReader::Clock::duration ProgressReader::unanswered() const {
    Clock::rep since = waiting_since_.load();
    if (since == 0)
        return Clock::duration::zero();
    return Clock::now() - Clock::time_point(Clock::duration(since));
}

void ProgressReader::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        lock.unlock();
        waiting_since_ = Clock::now().time_since_epoch().count();
        std::optional<int> percent = read_progress(fd_);
        waiting_since_ = 0;
        if (percent)
            latest_ = *percent;
        lock.lock();
        wake_.wait_for(lock, kReadInterval, [this] { return stop_; });
    }
}

} // namespace vornalux
