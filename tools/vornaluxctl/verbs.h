// The verbs, one function each: they take the parsed command line and the board's files and
// return the exit status (failures throw CtlError).
#pragma once

#include <vornalux/board.h>

#include "tools/vornaluxctl/library.h"
#include "tools/vornaluxctl/cli_args.h"

namespace vxctl {

int run_list(const ParsedArgs &args, const Board &files);
int run_get(const ParsedArgs &args, const Board &files);
int run_set(const ParsedArgs &args, const Board &files);
int run_info(const ParsedArgs &args, const Board &files);
int run_on(const ParsedArgs &args, const Board &files);
int run_off(const ParsedArgs &args, const Board &files);
int run_toggle(const ParsedArgs &args, const Board &files);
int run_blink(const ParsedArgs &args, const Board &files);
int run_watch(const ParsedArgs &args, const Board &files);
int run_fw_install(const ParsedArgs &args, const Board &files);
int run_metrics(const ParsedArgs &args, const Board &files);
int run_fw_check(const ParsedArgs &args, const Board &files);

} // namespace vxctl
