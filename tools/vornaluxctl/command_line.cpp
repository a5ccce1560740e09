#include "tools/vornaluxctl/command_line.h"

#include <CLI/CLI.hpp>

#include <deque>
#include <iostream>

#include "tools/vornaluxctl/board_root.h"
#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/suggest.h"

#ifndef VORNALUX_VERSION
#define VORNALUX_VERSION "unknown"
#endif

namespace vxctl {
namespace {

// What CLI11 fills for one verb.
struct VerbSlot {
    const Command *command = nullptr;
    CLI::App *app = nullptr;
    std::vector<std::pair<std::string, CLI::Option *>> options; // by long name
    std::vector<std::string> operands;
};

std::string long_name(std::string_view names) {
    size_t at = names.find("--");
    return std::string(names.substr(at, names.find(',', at) - at));
}

void add_options(VerbSlot &slot) {
    for (const OptionDef &def : slot.command->options) {
        std::string names(def.names), help(def.help);
        CLI::Option *option = def.value.empty()
                                  ? slot.app->add_flag(names)
                                  : slot.app->add_option(names)->type_name(std::string(def.value));
        option->description(help);
        slot.options.emplace_back(long_name(def.names), option);
    }
    if (!slot.command->operands.empty())
        slot.app->add_option(std::string(slot.command->operands), slot.operands)->type_name("");
}

ParsedArgs parsed_of(const VerbSlot &slot) {
    ParsedArgs parsed;
    parsed.operands = slot.operands;
    for (const auto &[name, option] : slot.options)
        if (option->count() > 0)
            parsed.options[name] = option->results().empty() ? "" : option->results().back();
    return parsed;
}

// Help paragraphs broken at spaces to fit 80 columns.
std::string wrapped(std::string_view text) {
    constexpr size_t kWidth = 79;
    std::string out, line;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = std::min(text.find_first_of(" \n", start), text.size());
        std::string word(text.substr(start, end - start));
        if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        if (end < text.size() && text[end] == '\n') {
            out += line + "\n";
            line.clear();
        }
        start = end + 1;
    }
    return out + line;
}

const std::string kFooter =
    "The board's files are found at --root DIR, else $" + std::string(kRootVariable) + ", else " +
    kDefaultRoot +
    "; a vornalux-sim mount point works too. Run 'vornaluxctl VERB --help' for a verb's "
    "options.\nExit status: 0 success, 1 failure, 2 wrong command line, 3 file refused.";

// The first operand that is not an option's value is the verb: an unknown one is answered
// with the closest known verb rather than CLI11's generic text.
void check_verb(const std::vector<std::string> &args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--root") {
            ++i;
            continue;
        }
        if (args[i].rfind("-", 0) == 0)
            continue;
        std::vector<std::string> verbs = verb_names();
        if (std::find(verbs.begin(), verbs.end(), args[i]) == verbs.end())
            usage_error("unknown verb '" + args[i] + "'" + did_you_mean(args[i], verbs));
        return;
    }
}

// CLI11's messages, in this tool's one-line form.
std::string usage_message(const CLI::ParseError &error) {
    std::string what = error.what();
    const std::string extra = "The following argument was not expected: ";
    const std::string extras = "The following arguments were not expected: ";
    for (const std::string &prefix : {extra, extras}) {
        if (what.rfind(prefix, 0) == 0) {
            std::string arg = what.substr(prefix.size());
            arg = arg.substr(0, arg.find(' '));
            return arg.rfind("-", 0) == 0 ? "unknown option '" + arg.substr(0, arg.find('=')) + "'"
                                          : "unexpected operand '" + arg + "'";
        }
    }
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr)
        return what.substr(0, what.find(':')) + " needs a value";
    return what;
}

} // namespace

CommandLine parse_command_line(const std::vector<std::string> &args, std::string &verb) {
    CLI::App app("Reads and drives the vornalux board through its files.", "vornaluxctl");
    app.set_version_flag("--version", "vornaluxctl " VORNALUX_VERSION);
    app.footer(wrapped(kFooter));
    app.get_formatter()->label("Usage", "usage");
    app.get_formatter()->column_width(24);
    std::string root;
    CLI::Option *root_option = app.add_option("--root", root, "the board's files (see below)")
                                   ->type_name("DIR")
                                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::deque<VerbSlot> slots;
    for (const Command &command : commands()) {
        CLI::App *parent = &app;
        for (VerbSlot &s : slots)
            if (!command.parent.empty() && s.command->name == command.parent)
                parent = s.app;
        VerbSlot &slot = slots.emplace_back();
        slot.command = &command;
        slot.app = parent->add_subcommand(std::string(command.name), std::string(command.summary));
        slot.app->fallthrough();
        if (!command.details.empty())
            slot.app->footer(wrapped(command.details) +
                             (command.listing != nullptr ? "\n" + command.listing() : ""));
        if (command.run == nullptr)
            slot.app->require_subcommand(1);
        add_options(slot);
    }
    check_verb(args);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    CommandLine line;
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        std::cout << app.help(); // for the verb asked about: CLI11 picks the last parsed
        return line;
    } catch (const CLI::CallForVersion &) {
        std::cout << app.version() << "\n";
        return line;
    } catch (const CLI::ParseError &error) {
        for (const VerbSlot &slot : slots)
            if (slot.app->parsed())
                verb =
                    (slot.command->parent.empty() ? "" : std::string(slot.command->parent) + " ") +
                    std::string(slot.command->name);
        usage_error(usage_message(error));
    }
    if (root_option->count() > 0)
        line.root = root;
    for (const VerbSlot &slot : slots) {
        if (slot.app->parsed() && slot.command->run != nullptr) {
            line.command = slot.command;
            line.args = parsed_of(slot);
            verb = (slot.command->parent.empty() ? "" : std::string(slot.command->parent) + " ") +
                   std::string(slot.command->name);
        }
    }
    if (line.command == nullptr)
        usage_error("no verb given (one of: list, get, set, on, off, toggle, blink, watch, fw, "
                    "info)");
    return line;
}

} // namespace vxctl
