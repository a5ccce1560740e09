// The verbs vornaluxctl knows, with their options and help texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/vornaluxctl/attr_files.h"
#include "tools/vornaluxctl/cli_args.h"

namespace vxctl {

struct Command {
    std::string_view name;
    std::string_view synopsis; // after the program name: "get DEVICE/FILE..."
    std::string_view summary;  // one line for the overview
    std::string_view details;  // the rest of the verb's --help
    std::vector<OptionSpec> options;
    int (*run)(const ParsedArgs &, const AttrFiles &);
};

const std::vector<Command> &commands();
const Command *find_command(std::string_view name);

std::string overview_text(); // vornaluxctl --help
std::string help_text(const Command &command);

} // namespace vxctl
