// fw install on the command line: the library's install with its progress shown, and
// Ctrl-C (SIGINT, SIGTERM) taken as a request to stop.
#pragma once

#include <vornalux/board.h>
#include <vornalux/hex_check.h>

#include "tools/vornaluxctl/library.h"

namespace vxctl {

// A terminal gets the redrawn progress line and a summary, a script one "N%" line per
// change (progress_display.h). Fails with the install's error once the display has ended.
void install_with_progress(const Board &board, const HexFile &file);

} // namespace vxctl
