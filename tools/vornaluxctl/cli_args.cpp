#include "tools/vornaluxctl/cli_args.h"

#include <charconv>

#include "tools/vornaluxctl/ctl_error.h"

namespace vxctl {

std::optional<std::string> ParsedArgs::value(const std::string &name) const {
    auto it = options.find(name);
    if (it == options.end())
        return std::nullopt;
    return it->second;
}

std::optional<long> ParsedArgs::number(const std::string &name, long low, long high) const {
    std::optional<std::string> text = value(name);
    if (!text)
        return std::nullopt;
    return parse_number(*text, low, high, name);
}

long parse_number(const std::string &text, long low, long high, const std::string &what) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        usage_error(what + " must be a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high) + ", not '" + text + "'");
    return value;
}

} // namespace vxctl
