// Cuts a checked HEX file into the writes that mcu/fw_install takes in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <vornalux/hex_check.h>

namespace vornalux {

// sysfs hands at most one page of a write to the attribute's store.
constexpr size_t kWriteChunk = 4096;
// A write that begins with exactly this text makes the driver start a fresh image.
constexpr std::string_view kStartLine = ":020000040000FA";

// Whole record lines, each ending in "\n", at most kWriteChunk bytes per write. The first
// write begins with the start line, so nothing left from an earlier file stays in the
// image. The driver forgets the extended address at the end of every write, so a write
// that follows one in force begins with that extended address record again; no later
// write begins with the start line (which would throw the image away).
std::vector<std::string> firmware_chunks(const HexFile &file);

} // namespace vornalux
