// The command line of vornaluxctl, parsed by CLI11 from the verb table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/vornaluxctl/cli_args.h"
#include "tools/vornaluxctl/command_table.h"

namespace vxctl {

struct CommandLine {
    const Command *command = nullptr; // nullptr: help or version was printed
    std::optional<std::string> root;
    ParsedArgs args;
};

// Parses the arguments after the program name; prints --help and --version itself. Usage
// errors throw CtlError; `verb` is set to the verb as far as it was recognised, for the
// hint after the error.
CommandLine parse_command_line(const std::vector<std::string> &args, std::string &verb);

} // namespace vxctl
