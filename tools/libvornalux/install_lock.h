// One firmware install at a time per board. The driver's intake state belongs to no writer:
// a second install's writes would interleave with the first's between its intake writes,
// and its start line would throw the first one's image away. So every install holds an
// exclusive lock on the board's mcu directory for as long as it runs; a second one is
// refused at once, before it writes anything. The lock is advisory: it binds every program
// on this library (vornaluxctl, the Python package),
// not a shell's `cat file > mcu/fw_install`.
#pragma once

#include <vornalux/board.h>

namespace vornalux {

class InstallLock {
  public:
    // Fails, saying that an install is running and how far it got, when another process
    // holds the lock. Where the directory cannot be locked at all, runs without it.
    explicit InstallLock(const Board &files);

  private:
    UniqueFd dir_; // the lock lives as long as this descriptor
};

} // namespace vornalux
