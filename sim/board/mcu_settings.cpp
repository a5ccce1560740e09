#include "sim/board/mcu_settings.h"

#include <algorithm>
#include <cstring>

namespace vxsim {

namespace {

// The firmware's own table: code and the length of a write command and of every answer.
constexpr McuSettingSpec kSettings[] = {
    {"SM", 4},  {"SP", 7},  {"PE", 4},  {"PW", 8},  {"PO", 8},  {"PU", 8},
    {"PP", 4},  {"PSD", 5}, {"WE", 4},  {"WH", 8},  {"WW", 8},  {"WSD", 5},
    {"UB", 8},  {"SD0", 5}, {"SD1", 5}, {"SDR", 5}, {"SDP", 5}, {"CC", 4},
};

std::string code_text(const McuSettingSpec &spec) {
    return spec.code;
}

} // namespace

McuSettings::McuSettings() {
    for (const McuSettingSpec &spec : kSettings)
        values_[spec.code] = Entry{"0"};
}

const McuSettingSpec *McuSettings::find(const std::string &code) {
    for (const McuSettingSpec &spec : kSettings)
        if (code == spec.code)
            return &spec;
    return nullptr;
}

int McuSettings::field_width(const McuSettingSpec &spec) {
    return spec.length - 1 - static_cast<int>(std::strlen(spec.code));
}

const McuSettingSpec *McuSettings::match(std::span<const uint8_t> prefix, bool *needs_more) const {
    *needs_more = false;
    const std::string after_x(prefix.begin() + 1, prefix.end());
    for (const McuSettingSpec &spec : kSettings) {
        const std::string code = code_text(spec);
        const size_t n = std::min(after_x.size(), code.size());
        if (after_x.compare(0, n, code, 0, n) != 0)
            continue;
        if (after_x.size() >= code.size())
            return &spec;
        *needs_more = true;
    }
    return nullptr;
}

int McuSettings::command_length(std::span<const uint8_t> prefix) const {
    bool needs_more = false;
    const McuSettingSpec *spec = match(prefix, &needs_more);
    if (spec == nullptr)
        return needs_more || prefix.size() < 2 ? 0 : -1;
    const size_t code_end = 1 + std::strlen(spec->code);
    if (prefix.size() == code_end)
        return 0; // a read's '?' or a write's first value character decides
    return prefix[code_end] == '?' ? static_cast<int>(code_end + 1) : spec->length;
}

std::optional<std::vector<uint8_t>> McuSettings::handle(std::span<const uint8_t> command) {
    bool needs_more = false;
    const McuSettingSpec *spec = match(command, &needs_more);
    if (spec == nullptr)
        return std::nullopt;
    Entry &entry = values_[spec->code];
    const size_t code_end = 1 + std::strlen(spec->code);
    if (command[code_end] == '?') {
        ++entry.reads;
        const std::string answer = "X" + code_text(*spec) + *field(spec->code);
        return std::vector<uint8_t>(answer.begin(), answer.end());
    }
    ++entry.writes;
    entry.value.assign(command.begin() + code_end, command.end());
    return std::vector<uint8_t>(command.begin(), command.end());
}

bool McuSettings::set(const std::string &code, const std::string &value) {
    const McuSettingSpec *spec = find(code);
    if (spec == nullptr || static_cast<int>(value.size()) > field_width(*spec))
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
    const McuSettingSpec *spec = find(code);
    if (spec == nullptr)
        return std::nullopt;
    const std::string &value = values_.at(code).value;
    const size_t width = static_cast<size_t>(field_width(*spec));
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
