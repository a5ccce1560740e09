#include <vornalux/setting_rules.h>

#include <algorithm>

#include "sim/board_facts/mcu_firmware_settings.h"

namespace vornalux {
namespace {

struct FirmwareField {
    std::string_view code;
    int length; // of a write command: 'X', the code, the field
};

#define VXCTL_FIRMWARE_FIELD(code, length, initial) {code, length},
constexpr FirmwareField kFirmwareFields[] = {MCU_FIRMWARE_SETTINGS(VXCTL_FIRMWARE_FIELD)};
#undef VXCTL_FIRMWARE_FIELD

// The width of the MCU's field for a code; 0 for a code the firmware does not keep.
constexpr int field_width(std::string_view code) {
    for (const FirmwareField &f : kFirmwareFields)
        if (f.code == code)
            return f.length - 1 - static_cast<int>(code.size());
    return 0;
}

constexpr long largest_of_width(int width) {
    long largest = 0;
    for (int i = 0; i < width; ++i)
        largest = largest * 10 + 9;
    return largest;
}

constexpr long kField5 = largest_of_width(5);
constexpr long kField4 = largest_of_width(4);

// Times are in seconds, as the driver's watchdog device takes watchdog/timeout; the one-digit
// modes and switches take 0 (off) or 1 (on).
// clang-format off
constexpr SettingRule kRules[] = {
    {"watchdog", "enable_mode",      "WE",  0, 1,       "",  "the watchdog's enable mode"},
    {"watchdog", "timeout",          "WH",  1, kField5, "s", "time without a heartbeat before the watchdog expires"},
    {"watchdog", "down_delay",       "WW",  0, kField5, "s", "time from the watchdog's expiry to the power cut"},
    {"watchdog", "sd_switch",        "WSD", 0, 1,       "",  "whether the watchdog's expiry switches the SD card"},
    {"power",    "down_enable_mode", "PE",  0, 1,       "",  "the power-down enable mode"},
    {"power",    "down_delay",       "PW",  0, kField5, "s", "time from a power-down request (power/down_enabled) to the power cut"},
    {"power",    "off_time",         "PO",  0, kField5, "s", "how long the power stays off after a power cut"},
    {"power",    "up_delay",         "PU",  0, kField5, "s", "time before the power comes back up"},
    {"power",    "up_mode",          "PP",  0, 1,       "",  "the power-up mode"},
    {"power",    "sd_switch",        "PSD", 0, 1,       "",  "whether a power-up switches the SD card"},
    {"ups",      "power_delay",      "UB",  0, kField5, "s", "how long the UPS keeps the board powered"},
    {"rs485",    "mode",             "SM",  0, 1,       "",  "the RS-485 port's mode"},
    {"rs485",    "params",           "SP",  0, kField4, "",  "the RS-485 port's parameters, as the MCU's code"},
    {"sd",       "sdx_enabled",      "SD0", 0, 1,       "",  "whether SD card X is enabled"},
    {"sd",       "sd1_enabled",      "SD1", 0, 1,       "",  "whether SD card 1 is enabled"},
    {"sd",       "sdx_routing",      "SDR", 0, 1,       "",  "the routing of SD card X"},
    {"sd",       "sdx_default",      "SDP", 0, 1,       "",  "the routing of SD card X at power-up"},
    {"mcu",      "config",           "CC",  0, 9,       "",  "the MCU's configuration, as its code"},
};
// clang-format on

constexpr bool rules_fit_their_fields() {
    for (const SettingRule &rule : kRules)
        if (field_width(rule.code) == 0 || rule.low < 0 || rule.low > rule.high ||
            rule.high > largest_of_width(field_width(rule.code)))
            return false;
    return true;
}
static_assert(rules_fit_their_fields(),
              "every setting is one the firmware keeps, with a range its field holds");
static_assert(sizeof kRules / sizeof kRules[0] ==
                  sizeof kFirmwareFields / sizeof kFirmwareFields[0],
              "a rule for every setting the firmware keeps");

} // namespace

int SettingRule::width() const {
    return field_width(code);
}

bool SettingRule::accepts(const std::string &text) const {
    if (text.empty() || text.size() > static_cast<size_t>(width()))
        return false;
    long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    return number >= low && number <= high;
}

std::string SettingRule::range() const {
    if (low == 0 && high == 1)
        return "0 or 1";
    return std::to_string(low) + " to " + std::to_string(high) + (unit.empty() ? "" : " ") +
           std::string(unit);
}

std::string SettingRule::values() const {
    if (low == 0 && high == 1)
        return "0 or 1";
    std::string range = std::to_string(low) + " to " + std::to_string(high);
    return unit == "s" ? "whole seconds from " + range : "a whole number from " + range;
}

const std::vector<SettingRule> &setting_rules() {
    static const std::vector<SettingRule> rules(std::begin(kRules), std::end(kRules));
    return rules;
}

const SettingRule *setting_rule(const FileName &name) {
    for (const SettingRule &rule : setting_rules())
        if (rule.device == name.device && rule.file == name.file)
            return &rule;
    return nullptr;
}

std::string settings_help() {
    std::string text;
    constexpr size_t kNameColumn = 24;
    for (const SettingRule &rule : setting_rules()) {
        std::string name = rule.name();
        name.resize(std::max(kNameColumn, name.size() + 2), ' ');
        text += "  " + name + rule.range() + "\n      " + std::string(rule.meaning) + "\n";
    }
    return text;
}

} // namespace vornalux
