// The options and operands of one verb, as the command-line parser leaves them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vxctl {

struct ParsedArgs {
    std::map<std::string, std::string> options; // by long name ("--count"); a flag maps to ""
    std::vector<std::string> operands;

    bool has(const std::string &name) const { return options.count(name) != 0; }
    std::optional<std::string> value(const std::string &name) const;
    // The option as a whole number within [low, high]; a usage error otherwise.
    std::optional<long> number(const std::string &name, long low, long high) const;
};

// A whole number within [low, high] written in decimal; a usage error naming `what` otherwise.
long parse_number(const std::string &text, long low, long high, const std::string &what);

} // namespace vxctl
