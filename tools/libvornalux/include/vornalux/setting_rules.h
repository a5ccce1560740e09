// The settings the MCU keeps, as vornaluxctl takes them: what each means, its unit and the
// values accepted before anything is written.
//
// The driver attaches no meaning to a setting: it takes any value of 1 to W characters,
// W being the width of the MCU's field, pads it with '0' and sends it. The widths here come
// from the MCU firmware's own table (sim/board_facts/mcu_firmware_settings.h), so a range
// can never exceed what the driver takes; the narrower ranges are the client's guard
// against values that make no sense (a watchdog timeout of 0 s, a mode of 9). A host test
// holds every range against the driver on the simulated board
// (tests/host/client/ctl_messages_test.cpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <vornalux/board_root.h>

namespace vornalux {

struct SettingRule {
    std::string_view device;
    std::string_view file;
    std::string_view code; // the MCU's
    long low;
    long high;
    std::string_view unit; // "s", or empty for a number without a unit
    std::string_view meaning;

    std::string name() const { return std::string(device) + "/" + std::string(file); }
    // Characters of the MCU's field: the longest value the driver takes.
    int width() const;
    // Whether the text is a value of the rule: digits only, no more than the field holds, a
    // number within the range.
    bool accepts(const std::string &text) const;
    // "1 to 99999 s", "0 or 1", "0 to 9999".
    std::string range() const;
    // The same in a sentence: "whole seconds from 1 to 99999", "a whole number from 0 to 9".
    std::string values() const;
};

const std::vector<SettingRule> &setting_rules();
// The rule of a settings file; nullptr for any other file.
const SettingRule *setting_rule(const FileName &name);
// Two lines per setting, "  DEVICE/FILE  RANGE" and its meaning below, for set's help.
std::string settings_help();

} // namespace vornalux
