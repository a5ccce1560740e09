// vornaluxctl: reads and drives the vornalux board through its attribute files.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vornaluxctl/command_table.h"
#include "tools/vornaluxctl/ctl_error.h"

namespace {

using namespace vxctl;

// Options before the verb: only the board root, and the overview's --help.
struct Leading {
    std::optional<std::string> root;
    bool help = false;
    size_t verb_index = 0;
};

Leading leading_options(const std::vector<std::string> &args) {
    Leading leading;
    size_t i = 0;
    for (; i < args.size() && args[i].rfind("-", 0) == 0; ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            leading.help = true;
        } else if (arg.rfind("--root=", 0) == 0) {
            leading.root = arg.substr(7);
        } else if (arg == "--root" && i + 1 < args.size()) {
            leading.root = args[++i];
        } else {
            usage_error("unknown option '" + arg + "' (options go after the verb)");
        }
    }
    leading.verb_index = i;
    return leading;
}

// The verb being run, for the help hint of a usage error.
std::string current_verb;

int run(const std::vector<std::string> &args) {
    Leading leading = leading_options(args);
    if (leading.verb_index >= args.size()) {
        if (!leading.help)
            usage_error("no verb given");
        std::fputs(overview_text().c_str(), stdout);
        return kExitOk;
    }
    std::string verb = args[leading.verb_index];
    if (verb == "help") {
        const Command *c = leading.verb_index + 1 < args.size()
                               ? find_command(args[leading.verb_index + 1])
                               : nullptr;
        std::fputs(c ? help_text(*c).c_str() : overview_text().c_str(), stdout);
        return kExitOk;
    }
    const Command *command = find_command(verb);
    if (command == nullptr)
        usage_error("unknown verb '" + verb + "'");
    current_verb = verb;
    std::vector<std::string> rest(args.begin() + static_cast<long>(leading.verb_index) + 1,
                                  args.end());
    ParsedArgs parsed = parse_args(rest, command->options);
    if (parsed.help || leading.help) {
        std::fputs(help_text(*command).c_str(), stdout);
        return kExitOk;
    }
    std::optional<std::string> root = parsed.value("--root");
    AttrFiles files(BoardRoot::resolve(root ? root : leading.root));
    return command->run(parsed, files);
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const CtlError &error) {
        std::fflush(stdout);
        std::string hint;
        if (error.status == kExitUsage)
            hint =
                " (see vornaluxctl " + (current_verb.empty() ? "" : current_verb + " ") + "--help)";
        std::fprintf(stderr, "vornaluxctl: %s%s\n", error.message.c_str(), hint.c_str());
        return error.status;
    }
}
