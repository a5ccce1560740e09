// Shows the install's progress: a bar redrawn in place on a terminal, otherwise one plain
// "N%" line per change, for scripts and logs.
#pragma once

#include <cstdio>

namespace vxctl {

class ProgressDisplay {
  public:
    ProgressDisplay(std::FILE *out, bool terminal) : out_(out), terminal_(terminal) {}
    // Shows percent if it differs from the last value shown.
    void show(int percent);
    // Ends the bar's line; nothing for plain lines.
    void finish();

  private:
    std::FILE *out_;
    bool terminal_;
    int shown_ = -1;
};

} // namespace vxctl
