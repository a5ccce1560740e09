#include "tools/libvornalux/lost_mount.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "tools/common/stale_mount.h"

namespace vornalux {
namespace {

bool disconnected(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) != 0 && errno == ENOTCONN;
}

// Everything below a stale mount point gives ENOTCONN, and its parent does not: the mount
// point is the highest disconnected directory on the way up.
std::string highest_disconnected(std::filesystem::path path) {
    while (path.has_parent_path() && path.parent_path() != path &&
           disconnected(path.parent_path().string()))
        path = path.parent_path();
    return path.string();
}

} // namespace

std::string lost_mount_text(const std::string &path) {
    std::string top = highest_disconnected(path);
    if (disconnected(top))
        return vxtool::stale_mount_text(top);
    return "the board's files have gone (their vornalux-sim has stopped)";
}

} // namespace vornalux
