#include "sim/board/mcu_settings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "sim/board_facts/mcu_firmware_settings.h"

namespace vxsim {

namespace {

// The firmware's own table, shared with the test board module.
#define VXSIM_SETTING_LAYOUT(code, length, initial) {code, length, initial},
constexpr McuSettingLayout kSettings[] = {MCU_FIRMWARE_SETTINGS(VXSIM_SETTING_LAYOUT)};
#undef VXSIM_SETTING_LAYOUT

constexpr bool fields_fit() {
    for (const McuSettingLayout &layout : kSettings) {
        const int code = layout.code[2] == 0 ? 2 : 3;
        const int field = layout.length - 1 - code;
        if (field < 1 || field > MCU_FIRMWARE_SETTING_FIELD_MAX ||
            std::char_traits<char>::length(layout.initial_field) != static_cast<size_t>(field))
            return false;
    }
    return true;
}
static_assert(fields_fit(), "every start value fills its field, and no field outgrows the test "
                            "board's storage");

std::string code_text(const McuSettingLayout &layout) {
    return layout.code;
}

} // namespace

McuSettings::McuSettings() {
    for (const McuSettingLayout &layout : kSettings)
        values_[layout.code] = Entry{layout.initial_field};
}

std::span<const McuSettingLayout> McuSettings::layouts() {
    return kSettings;
}

const McuSettingLayout *McuSettings::find(const std::string &code) {
    for (const McuSettingLayout &layout : kSettings)
        if (code == layout.code)
            return &layout;
    return nullptr;
}

int McuSettings::field_width(const McuSettingLayout &layout) {
    return layout.length - 1 - static_cast<int>(std::strlen(layout.code));
}

const McuSettingLayout *McuSettings::match(std::span<const uint8_t> prefix,
                                           bool *needs_more) const {
    *needs_more = false;
    const std::string after_x(prefix.begin() + 1, prefix.end());
    for (const McuSettingLayout &layout : kSettings) {
        const std::string code = code_text(layout);
        const size_t n = std::min(after_x.size(), code.size());
        if (after_x.compare(0, n, code, 0, n) != 0)
            continue;
        if (after_x.size() >= code.size())
            return &layout;
        *needs_more = true;
    }
    return nullptr;
}

int McuSettings::command_length(std::span<const uint8_t> prefix) const {
    bool needs_more = false;
    const McuSettingLayout *layout = match(prefix, &needs_more);
    if (layout == nullptr)
        return needs_more || prefix.size() < 2 ? 0 : -1;
    const size_t code_end = 1 + std::strlen(layout->code);
    if (prefix.size() == code_end)
        return 0; // a read's '?' or a write's first value character decides
    return prefix[code_end] == '?' ? static_cast<int>(code_end + 1) : layout->length;
}

std::optional<std::vector<uint8_t>> McuSettings::handle(std::span<const uint8_t> command) {
    bool needs_more = false;
    const McuSettingLayout *layout = match(command, &needs_more);
    if (layout == nullptr)
        return std::nullopt;
    Entry &entry = values_[layout->code];
    const size_t code_end = 1 + std::strlen(layout->code);
    if (command[code_end] == '?') {
        ++entry.reads;
        std::string answer = "X";
        answer += code_text(*layout);
        answer += *field(layout->code);
        return std::vector<uint8_t>(answer.begin(), answer.end());
    }
    ++entry.writes;
    entry.value.assign(command.begin() + code_end, command.end());
    return std::vector<uint8_t>(command.begin(), command.end());
}

bool McuSettings::set(const std::string &code, const std::string &value) {
    const McuSettingLayout *layout = find(code);
    if (layout == nullptr || static_cast<int>(value.size()) > field_width(*layout))
        return false;
    values_[code].value = value;
    return true;
}

bool McuSettings::set_from_text(const std::string &assignment) {
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos)
        return false;
    return set(assignment.substr(0, eq), assignment.substr(eq + 1));
}

std::optional<std::string> McuSettings::get(const std::string &code) const {
    auto it = values_.find(code);
    if (it == values_.end())
        return std::nullopt;
    return it->second.value;
}

std::optional<std::string> McuSettings::field(const std::string &code) const {
    const McuSettingLayout *layout = find(code);
    if (layout == nullptr)
        return std::nullopt;
    const std::string &value = values_.at(code).value;
    const size_t width = static_cast<size_t>(field_width(*layout));
    return value.size() >= width ? value.substr(value.size() - width)
                                 : std::string(width - value.size(), '0') + value;
}

int McuSettings::reads(const std::string &code) const {
    auto it = values_.find(code);
    return it == values_.end() ? 0 : it->second.reads;
}

int McuSettings::writes(const std::string &code) const {
    auto it = values_.find(code);
    return it == values_.end() ? 0 : it->second.writes;
}

} // namespace vxsim
