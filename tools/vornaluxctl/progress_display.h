// Shows the install's progress. On a terminal: one line redrawn in place and fitted to the
// terminal's width, with the phase the driver is in (writing up to 50%, checking from 50%),
// the elapsed time and an estimate of the rest, then a summary. Otherwise one plain "N%" line
// per change, for scripts and logs.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace vxctl {

// The line for a terminal `columns` wide, never longer than columns - 1 (the last column
// would wrap on some terminals). The parts that do not fit go in this order: the estimate,
// the elapsed time, then the bar shrinks and at last goes.
std::string progress_line(int percent, std::chrono::seconds elapsed, int columns);
// "1:05": minutes and seconds.
std::string clock_text(std::chrono::seconds duration);

class ProgressDisplay {
  public:
    using Clock = std::chrono::steady_clock;

    ProgressDisplay(std::FILE *out, bool terminal);
    // Shows percent; on a terminal also redraws when the elapsed second changed.
    void show(int percent);
    // A message on its own line of standard error; the progress line is drawn again below.
    void note(const std::string &text);
    // Ends the progress line; after a success, adds the summary on a terminal.
    void finish(bool installed, size_t image_bytes);

  private:
    void draw();
    std::chrono::seconds elapsed() const;

    std::FILE *out_;
    bool terminal_;
    Clock::time_point started_;
    int shown_ = -1;
    std::string drawn_; // the line now on the terminal
};

} // namespace vxctl
