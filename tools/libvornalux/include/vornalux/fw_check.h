// A firmware file held against a board: the model it is for, and the image it fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <vornalux/hex_check.h>

namespace vornalux {

// The byte at the model tag's address; refused when the file puts none there. path is the
// file's name for the message; installing adds "; nothing was written" to refusals.
uint8_t model_tag(const std::string &path, const HexFile &file, bool installing);
// Refused when the tag is not the model; given: the model came from the user, not the board.
void check_model(const std::string &path, uint8_t tag, long model, bool given, bool installing);
// The bytes of the image the file fills up to its highest address.
size_t image_size(const HexFile &file);

} // namespace vornalux
