// The operands a verb takes on this board (list --for VERB), for the shell's completion and
// for scripts: the facts are the client's file kinds, so the completion holds none itself.
#pragma once

#include <string>
#include <vector>

#include <vornalux/board.h>

#include "tools/vornaluxctl/library.h"

namespace vxctl {

// Sorted: devices and DEVICE/FILE names. A usage error for a verb without board operands.
std::vector<std::string> operands_for(const std::string &verb, const Board &files);

} // namespace vxctl
