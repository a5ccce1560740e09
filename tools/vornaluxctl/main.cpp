// vornaluxctl: reads and drives the vornalux board through its attribute files.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vornaluxctl/command_line.h"
#include "tools/vornaluxctl/ctl_error.h"

namespace {

using namespace vxctl;

int run(const std::vector<std::string> &args, std::string &verb) {
    CommandLine line = parse_command_line(args, verb);
    if (line.command == nullptr)
        return kExitOk;
    Board files(BoardRoot::resolve(line.root));
    if (line.command->needs_board)
        files.require_board();
    return line.command->run(line.args, files);
}

} // namespace

int main(int argc, char **argv) {
    std::string verb; // as far as it was recognised, for the hint after a usage error
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc), verb);
    } catch (const CtlError &error) {
        std::fflush(stdout);
        std::string hint;
        if (exit_status(error) == kExitUsage)
            hint = " (see vornaluxctl " + (verb.empty() ? "" : verb + " ") + "--help)";
        std::fprintf(stderr, "vornaluxctl: %s%s\n", error.what(), hint.c_str());
        return exit_status(error);
    }
}
