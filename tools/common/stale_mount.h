// The words for a FUSE mount whose daemon has gone (a vornalux-sim that crashed or was
// killed): every access below it fails with ENOTCONN until it is unmounted. Both tools say
// it the same way.
#pragma once

#include <string>

namespace vxtool {

inline std::string stale_mount_text(const std::string &mount_point) {
    return mount_point + " is a stale FUSE mount; run: fusermount3 -u " + mount_point;
}

} // namespace vxtool
