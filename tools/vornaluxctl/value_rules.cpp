#include "tools/vornaluxctl/value_rules.h"

#include <algorithm>
#include <string_view>

#include "tools/vornaluxctl/ctl_error.h"

namespace vxctl {
namespace {

// The MCU keeps every setting as a fixed number of characters; the driver sends a shorter
// value right-aligned and padded with '0'.
struct SettingField {
    std::string_view device;
    std::string_view file;
    int width;
};

constexpr SettingField kSettings[] = {
    {"rs485", "mode", 1},       {"rs485", "params", 4},        {"power", "down_enable_mode", 1},
    {"power", "down_delay", 5}, {"power", "off_time", 5},      {"power", "up_delay", 5},
    {"power", "up_mode", 1},    {"power", "sd_switch", 1},     {"watchdog", "enable_mode", 1},
    {"watchdog", "timeout", 5}, {"watchdog", "down_delay", 5}, {"watchdog", "sd_switch", 1},
    {"ups", "power_delay", 5},  {"sd", "sdx_enabled", 1},      {"sd", "sd1_enabled", 1},
    {"sd", "sdx_routing", 1},   {"sd", "sdx_default", 1},      {"mcu", "config", 1},
};

// The files whose write drives a line from a word's first letters.
constexpr std::string_view kStatusFiles[] = {"status", "enabled", "disabled", "heartbeat",
                                             "down_enabled"};

bool is_status_file(const AttrName &name) {
    return std::find(std::begin(kStatusFiles), std::end(kStatusFiles), name.file) !=
           std::end(kStatusFiles);
}

std::string digits_rule(const AttrName &name, int width) {
    std::string largest(static_cast<size_t>(width), '9');
    return name.text() + " takes a whole number of " +
           (width == 1 ? std::string("one digit") : "1 to " + std::to_string(width) + " digits") +
           " (0 to " + largest + ")";
}

} // namespace

std::optional<int> setting_width(const AttrName &name) {
    for (const SettingField &field : kSettings)
        if (field.device == name.device && field.file == name.file)
            return field.width;
    return std::nullopt;
}

void check_value(const AttrName &name, const std::string &value) {
    std::optional<int> width = setting_width(name);
    if (!width)
        return;
    bool digits = !value.empty() && std::all_of(value.begin(), value.end(),
                                                [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || value.size() > static_cast<size_t>(*width))
        usage_error(digits_rule(name, *width) + ", not '" + value + "'; nothing was written");
}

std::string accepted_values(const AttrName &name) {
    if (std::optional<int> width = setting_width(name))
        return digits_rule(name, *width);
    if (name.file == "blink" || name.file == "beep")
        return name.text() + " takes \"ON OFF COUNT\" in ms for a train of at most " +
               std::to_string(kMaxTrainMs / 60000) +
               " minutes (COUNT x ON + (COUNT - 1) x OFF <= " + std::to_string(kMaxTrainMs) + ")";
    if (name.file == "status_deb_ms")
        return name.text() + " takes a whole number of milliseconds, 0 to 4294967295";
    if (is_status_file(name))
        return name.text() + " takes 1 or 0, on or off, yes or no, enable or disable, or toggle";
    return {};
}

} // namespace vxctl
