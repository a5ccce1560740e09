// Waiting for changes of the debounced files (button/status_deb, ups/battery,
// watchdog/expired): the driver wakes a poll on them at each committed change, and the
// file is then read again from its start. What a read shows is reported: a change the
// board undoes before the file is read again is not seen.
//
// Thread safety: a Watch belongs to one thread at a time; several Watches may run at once.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vornalux/board.h>

namespace vornalux {

struct Change {
    std::string time; // "SECONDS.MICROSECONDS"
    std::string file; // "button/status_deb"
    std::string value;
    std::string edge; // "rising", "falling", or "" for a first value or another change
};

// The edge from one value to the next: 0 to 1 rises, 1 to 0 falls.
std::string edge_between(const std::string &before, const std::string &after);

// The files of this board whose changes the driver announces (file_kinds.h), sorted.
std::vector<std::string> watchable_files(const Board &board);

class Watch {
  public:
    // Opens and reads each file ("DEVICE/FILE"); fails with the closest watchable name for
    // a file that announces no changes. Time stamps come from the wall clock when realtime,
    // else from a simulated board's virtual clock where there is one, else from the
    // monotonic clock.
    Watch(const Board &board, const std::vector<std::string> &files, bool realtime = false);
    ~Watch();
    Watch(Watch &&) noexcept;
    Watch &operator=(Watch &&) noexcept;

    // The values as they were read at the start (edge ""), in the order given.
    std::vector<Change> current() const;
    // The next change, waiting at most timeout (none: without end); nullopt when the time
    // ran out or a signal's handler ran meanwhile (EINTR), so that the caller can look at
    // its flags. A wake without a new value is no change.
    std::optional<Change> next(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  private:
    struct Watched;
    class StampClock;
    std::vector<Watched> watched_;
    std::unique_ptr<StampClock> clock_;
    std::deque<Change> pending_;
};

} // namespace vornalux
