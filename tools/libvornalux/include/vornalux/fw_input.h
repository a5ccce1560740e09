// A firmware file named on the command line: read whole and checked as Intel HEX, or
// refused in one line, with a hint where one helps (a directory, an S-record file).
#pragma once

#include <string>

#include <vornalux/hex_check.h>

namespace vornalux {

// What the refusals of fw install end with: that nothing was written. fw check never
// writes, so its refusals say nothing of it.
std::string refusal_end(bool installing);
// "standard input" for "-", else the path.
std::string shown_name(const std::string &path);
// The checked file of path ("-": standard input); refused (exit status 3) otherwise.
HexFile read_firmware(const std::string &path, bool installing);

} // namespace vornalux
