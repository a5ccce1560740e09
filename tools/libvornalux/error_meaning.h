// What an error number means when it comes back from one of the board's files.
#pragma once

#include <string>

namespace vornalux {

enum class Access { read, write };

// "EBUSY", "EIO" ...; "error 123" for a number without a name here.
std::string errno_name(int error);
// The meaning for the user, phrased for the access that got it.
std::string errno_meaning(int error, Access access);
// "read" or "write".
const char *access_verb(Access access);
// The message for a failed access: "write ROOT/led/status: EPERM: the line is not an output".
std::string access_error(Access access, const std::string &path, int error);

} // namespace vornalux
