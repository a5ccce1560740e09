#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "tools/vornalux-sim/board_controls.h"

namespace vxtool {
namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

ControlFile setting_file(vxsim::McuSettings &settings, const std::string &code) {
    ControlFile file;
    file.path = "board/mcu/settings/" + code;
    file.mode = 0644;
    file.read = [&settings, code] { return settings.get(code).value_or("") + "\n"; };
    file.write = [&settings, code](std::string_view data, int64_t) -> long {
        if (!settings.set(code, std::string(trimmed(data))))
            return -EINVAL;
        return static_cast<long>(data.size());
    };
    return file;
}

// A binary file over the flash: a write lands at its offset, as far as the flash reaches.
ControlFile flash_file(vxsim::BootLoader &boot_loader) {
    ControlFile file;
    file.path = "board/mcu/flash";
    file.mode = 0644;
    file.size = vxsim::BootLoader::kFlashSize;
    file.read = [&boot_loader] {
        const std::vector<uint8_t> &flash = boot_loader.flash();
        return std::string(flash.begin(), flash.end());
    };
    file.write = [&boot_loader](std::string_view data, int64_t offset) -> long {
        std::vector<uint8_t> &flash = boot_loader.flash();
        if (offset < 0 || offset >= static_cast<int64_t>(flash.size()))
            return data.empty() ? 0 : -ENOSPC;
        size_t n = std::min(data.size(), flash.size() - static_cast<size_t>(offset));
        std::copy_n(data.begin(), n, flash.begin() + offset);
        return static_cast<long>(n);
    };
    return file;
}

ControlFile fw_valid_file(vxsim::BootLoader &boot_loader) {
    ControlFile file;
    file.path = "board/mcu/fw_valid";
    file.read = [&boot_loader] { return boot_loader.fw_valid() ? "1\n" : "0\n"; };
    return file;
}

} // namespace

ControlFile clock_control() {
    ControlFile file;
    file.path = "board/clock";
    file.read = [] {
        vxsim::Nanoseconds now = vxsim::Kernel::instance().now();
        char text[32];
        std::snprintf(text, sizeof text, "%lld.%06lld\n",
                      static_cast<long long>(now / vxsim::kSecond),
                      static_cast<long long>(now % vxsim::kSecond / vxsim::kMicrosecond));
        return std::string(text);
    };
    return file;
}

std::vector<ControlFile> mcu_controls(vxsim::SimMcu &mcu, vxsim::BootLoader &boot_loader) {
    std::vector<ControlFile> files;
    for (const vxsim::McuSettingLayout &layout : vxsim::McuSettings::layouts())
        files.push_back(setting_file(mcu.settings(), layout.code));
    files.push_back(flash_file(boot_loader));
    files.push_back(fw_valid_file(boot_loader));
    return files;
}

} // namespace vxtool
