// The verbs vornaluxctl knows: their options, operands and help texts, from which the
// command-line parser, --help and the man page's verb list are made.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <vornalux/board.h>

#include "tools/vornaluxctl/library.h"
#include "tools/vornaluxctl/cli_args.h"

namespace vxctl {

struct OptionDef {
    std::string_view names; // "-n,--count": the long name is the key in ParsedArgs
    std::string_view value; // "N"; empty for a flag
    std::string_view help;
};

struct Command {
    std::string_view name;     // "install"
    std::string_view parent;   // "fw" for "fw install"; empty for a verb of its own
    std::string_view operands; // as the usage line shows them ("DEVICE[/FILE]..."); empty: none
    std::string_view summary;  // one line
    std::string_view details;  // the rest of the verb's --help
    std::vector<OptionDef> options;
    int (*run)(const ParsedArgs &, const Board &);
    bool needs_board = true; // false: runs without a board's files
    // A table printed as it stands after the details (they are wrapped to fit).
    std::string (*listing)() = nullptr;
};

const std::vector<Command> &commands();
// The names of the verbs under a parent ("fw"), or of the top-level verbs.
std::vector<std::string> verb_names(std::string_view parent = "");

} // namespace vxctl
