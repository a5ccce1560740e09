#include "sim/board/mcu_identity.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace vxsim {

namespace {

constexpr std::string_view kQuery = "XFW?";
constexpr int kOldFirmwareMaxMajor = 3;
constexpr size_t kVersionField = 6; // characters after "XFW"

std::string zero_padded(int value, size_t width) {
    std::string text = std::to_string(value);
    return text.size() >= width ? text : std::string(width - text.size(), '0') + text;
}

} // namespace

int McuIdentity::command_length(std::span<const uint8_t> prefix) const {
    const size_t n = std::min(prefix.size(), kQuery.size());
    if (!std::equal(prefix.begin(), prefix.begin() + n, kQuery.begin()))
        return -1;
    return prefix.size() < kQuery.size() ? 0 : static_cast<int>(kQuery.size());
}

std::optional<std::vector<uint8_t>> McuIdentity::handle(std::span<const uint8_t>) {
    ++queries;
    const std::string text = answer();
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The minor version is zero-padded to fill the field, so that the usual versions and models
// give a 9-byte answer; numbers too wide for the field make it longer.
std::string McuIdentity::answer() const {
    if (config.reply_text)
        return *config.reply_text;
    const std::string major = std::to_string(config.fw_major);
    if (config.fw_major <= kOldFirmwareMaxMajor)
        return "XFW" + major + "." + std::to_string(config.fw_minor);
    const std::string model = std::to_string(config.model);
    const size_t used = major.size() + model.size() + 2;
    const size_t minor_width = used < kVersionField ? kVersionField - used : 1;
    return "XFW" + major + "." + zero_padded(config.fw_minor, minor_width) + "." + model;
}

bool McuIdentity::set_version(const std::string &text) {
    int major = 0, minor = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%d.%d%c", &major, &minor, &tail) != 2)
        return false;
    config.fw_major = major;
    config.fw_minor = minor;
    return true;
}

} // namespace vxsim
