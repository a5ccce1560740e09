#include "tools/vornaluxctl/cli_args.h"

#include <charconv>

#include "tools/vornaluxctl/ctl_error.h"

namespace vxctl {
namespace {

const OptionSpec *find(const std::vector<OptionSpec> &specs, const std::string &name) {
    static const std::vector<OptionSpec> common = {{"--root", true}};
    for (const std::vector<OptionSpec> *list : {&specs, &common})
        for (const OptionSpec &spec : *list)
            if (spec.name == name)
                return &spec;
    return nullptr;
}

} // namespace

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

ParsedArgs parse_args(const std::vector<std::string> &args, const std::vector<OptionSpec> &specs) {
    ParsedArgs parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--") {
            parsed.operands.insert(parsed.operands.end(), args.begin() + i + 1, args.end());
            break;
        }
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            parsed.operands.push_back(arg);
            continue;
        }
        size_t eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        const OptionSpec *spec = find(specs, name);
        if (spec == nullptr)
            usage_error("unknown option '" + name + "'");
        if (!spec->takes_value && eq != std::string::npos)
            usage_error(name + " takes no value");
        if (!spec->takes_value) {
            parsed.options[name] = "";
        } else if (eq != std::string::npos) {
            parsed.options[name] = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            parsed.options[name] = args[++i];
        } else {
            usage_error(name + " needs a value");
        }
    }
    return parsed;
}

} // namespace vxctl
