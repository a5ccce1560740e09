#include "tools/libvornalux/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "tools/libvornalux/fail.h"

namespace vornalux {
namespace {

std::string progress_of(const Board &files) {
    try {
        return " (now at " + files.read({"mcu", "fw_install_progress"}) + "%)";
    } catch (const Error &) {
        return {};
    }
}

} // namespace

// A directory's inode is the same for every opener, on sysfs and on a vornalux-sim mount
// alike (which gives fresh inodes to files under a running write, never to directories).
InstallLock::InstallLock(const Board &files)
    : dir_(::open(files.root().device_dir("mcu").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (dir_.get() < 0 || flock(dir_.get(), LOCK_EX | LOCK_NB) == 0)
        return;
    if (errno == EWOULDBLOCK)
        fail("another fw install is running on this board" + progress_of(files) +
             "; nothing was written: wait for it to end");
}

} // namespace vornalux
