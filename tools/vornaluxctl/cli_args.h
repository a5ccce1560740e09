// The options and operands of one verb: "--name VALUE", "--name=VALUE", flags, "--".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vxctl {

struct OptionSpec {
    std::string name; // "--count"
    bool takes_value;
};

struct ParsedArgs {
    std::map<std::string, std::string> options; // a flag maps to ""
    std::vector<std::string> operands;
    bool help = false;

    bool has(const std::string &name) const { return options.count(name) != 0; }
    std::optional<std::string> value(const std::string &name) const;
    // The option as a whole number within [low, high]; a usage error otherwise.
    std::optional<long> number(const std::string &name, long low, long high) const;
};

// Every verb also takes --root DIR and --help (-h). Only words that begin with "--" (and
// "-h") are options, so a negative value such as "-5" stays an operand.
ParsedArgs parse_args(const std::vector<std::string> &args, const std::vector<OptionSpec> &specs);

// A whole number within [low, high] written in decimal; a usage error naming `what` otherwise.
long parse_number(const std::string &text, long low, long high, const std::string &what);

} // namespace vxctl
