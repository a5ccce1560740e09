// What an error number means when it comes back from one of the board's files.
#pragma once

#include <string>

namespace vxctl {

enum class Access { read, write };

// "EBUSY", "EIO" ...; "error 123" for a number without a name here.
std::string errno_name(int error);
// The meaning for the user, phrased for the access that got it.
std::string errno_meaning(int error, Access access);

} // namespace vxctl
