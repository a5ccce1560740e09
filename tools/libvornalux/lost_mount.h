// ENOTCONN from a board's file: the FUSE daemon behind a simulated board's mount is gone.
#pragma once

#include <string>

namespace vornalux {

// What to tell the user about a path that gave ENOTCONN: the stale mount it lies under,
// with the command that clears it, or, when the mount has been taken away meanwhile, that
// the files went with it.
std::string lost_mount_text(const std::string &path);

} // namespace vornalux
