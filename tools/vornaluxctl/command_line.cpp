#include "tools/vornaluxctl/command_line.h"

#include <CLI/CLI.hpp>

#include <deque>
#include <iostream>
#include <map>
#include <memory>

#include <vornalux/board_root.h>
#include "tools/vornaluxctl/ctl_error.h"
#include <vornalux/suggest.h>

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
        slot.app->add_option("operands", slot.operands)->type_name("");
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

// The usage line of a verb says how many operands it takes ("on" takes one DEVICE[/FILE],
// "get" one or more); the operands' syntax is the verb table's. The usage line names them,
// so the positionals' own section is left out.
class VerbFormatter : public CLI::Formatter {
  public:
    void add(const CLI::App *app, const Command *command) { commands_[app] = command; }

    std::string make_usage(const CLI::App *app, std::string name) const override {
        auto it = commands_.find(app);
        if (it == commands_.end() || it->second->run == nullptr)
            return Formatter::make_usage(app, name);
        const Command &command = *it->second;
        return get_label("Usage") + ": " + name + (command.options.empty() ? "" : " [OPTIONS]") +
               (command.operands.empty() ? "" : " " + std::string(command.operands)) + "\n";
    }
    std::string make_positionals(const CLI::App *) const override { return {}; }

  private:
    std::map<const CLI::App *, const Command *> commands_;
};

// Whether an option takes the next argument as its value: --root, and the verbs' options
// that have a value ("--model N").
bool takes_value(const std::string &arg) {
    if (arg == "--root")
        return true;
    for (const Command &command : commands())
        for (const OptionDef &def : command.options) {
            if (def.value.empty())
                continue;
            std::string names(def.names);
            for (size_t start = 0; start < names.size();) {
                size_t end = std::min(names.find(',', start), names.size());
                if (names.compare(start, end - start, arg) == 0)
                    return true;
                start = end + 1;
            }
        }
    return false;
}

// The words of the command line that are not options or an option's value.
std::vector<std::string> words_of(const std::vector<std::string> &args) {
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        if (takes_value(args[i]))
            ++i;
        else if (args[i].rfind("-", 0) != 0)
            words.push_back(args[i]);
    }
    return words;
}

bool asks_for_help(const std::vector<std::string> &args) {
    return std::find(args.begin(), args.end(), "--help") != args.end() ||
           std::find(args.begin(), args.end(), "-h") != args.end();
}

bool is_verb(const std::string &word, std::string_view parent) {
    for (const Command &command : commands())
        if (command.parent == parent && command.name == word)
            return true;
    return false;
}

std::string joined(const std::vector<std::string> &names, const std::string &last) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
    return text;
}

// A verb typed without its parent ("install fw.hex") is answered with the whole command.
[[noreturn]] void unknown_verb(const std::vector<std::string> &words) {
    const std::string &typed = words[0];
    std::vector<std::string> candidates = verb_names("");
    std::map<std::string, std::string> full; // a sub-verb's name to "fw install"
    for (const Command &command : commands())
        if (!command.parent.empty()) {
            candidates.emplace_back(command.name);
            full[std::string(command.name)] =
                std::string(command.parent) + " " + std::string(command.name);
        }
    std::optional<std::string> close = closest_name(typed, candidates);
    if (close && full.count(*close)) {
        std::string line = full[*close];
        for (size_t i = 1; i < words.size(); ++i)
            line += " " + words[i];
        usage_error("unknown verb '" + typed + "'; did you mean 'vornaluxctl " + line + "'?");
    }
    if (close)
        usage_error("unknown verb '" + typed + "'; did you mean '" + *close + "'?");
    usage_error("unknown verb '" + typed + "'; the verbs are " + joined(verb_names(""), " and "));
}

// The verbs are checked before CLI11 sees them: an unknown one is answered with the closest
// known one rather than CLI11's generic text ("A subcommand is required"). `verb` is set as
// far as it is known, for the hint after the error.
void check_verbs(const std::vector<std::string> &args, std::string &verb) {
    std::vector<std::string> words = words_of(args);
    if (words.empty())
        return;
    if (!is_verb(words[0], ""))
        unknown_verb(words);
    verb = words[0];
    std::vector<std::string> subverbs = verb_names(words[0]);
    if (subverbs.empty() || (words.size() < 2 && asks_for_help(args)))
        return;
    std::string needs = words[0] + " needs one of the verbs " + joined(subverbs, " or ");
    if (words.size() < 2)
        usage_error(needs);
    if (is_verb(words[1], words[0]))
        return;
    std::string close = did_you_mean(words[1], subverbs);
    usage_error("unknown " + words[0] + " verb '" + words[1] + "'" +
                (close.empty() ? "; " + needs : close));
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
    auto formatter = std::make_shared<VerbFormatter>();
    formatter->label("Usage", "usage");
    formatter->column_width(24);
    app.formatter(formatter);
    app.set_version_flag("--version", "vornaluxctl " VORNALUX_VERSION);
    app.footer(wrapped(kFooter));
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
        formatter->add(slot.app, &command);
        slot.app->fallthrough();
        if (!command.details.empty())
            slot.app->footer(wrapped(command.details) +
                             (command.listing != nullptr ? "\n" + command.listing() : ""));
        if (command.run == nullptr)
            slot.app->require_subcommand(1);
        add_options(slot);
    }
    check_verbs(args, verb);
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
        usage_error("no verb given; the verbs are " + joined(verb_names(""), " and "));
    return line;
}

} // namespace vxctl
