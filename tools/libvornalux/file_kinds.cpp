#include <vornalux/file_kinds.h>

#include <string_view>

#include <vornalux/setting_rules.h>

namespace vornalux {
namespace {

struct KnownFile {
    std::string_view device;
    std::string_view file;
    FileKind kind;
    bool watchable = false;
};

constexpr FileKind L = FileKind::line;

// Every file of the driver's that is not a setting.
// clang-format off
constexpr KnownFile kFiles[] = {
    {"buzzer", "status", L},         {"buzzer", "beep", FileKind::pulse},
    {"relay", "status", L},          {"led", "status", L},
    {"led", "blink", FileKind::pulse},
    {"watchdog", "enabled", L},      {"watchdog", "heartbeat", L},
    {"watchdog", "expired", L, true},
    {"power", "down_enabled", L},    {"ups", "battery", L, true},
    {"button", "status", L},         {"button", "status_deb", L, true},
    {"button", "status_deb_ms", FileKind::minimum_time},
    {"button", "status_deb_cnt", FileKind::counter},
    {"expbus", "enabled", L},        {"expbus", "aux", L},
    {"usb1", "disabled", L},         {"usb1", "ok", L},
    {"usb2", "disabled", L},         {"usb2", "ok", L},
    {"mcu", "fw_install", FileKind::firmware},
    {"mcu", "fw_install_progress", FileKind::value},
    {"mcu", "fw_version", FileKind::value},
    {"sec_elem", "serial_num", FileKind::value},
};
// clang-format on

constexpr DefaultSwitch kSwitches[] = {
    {"led", "status", false},     {"buzzer", "status", false},    {"relay", "status", false},
    {"expbus", "enabled", false}, {"watchdog", "enabled", false}, {"usb1", "disabled", true},
    {"usb2", "disabled", true},
};

const KnownFile *known(const FileName &name) {
    for (const KnownFile &f : kFiles)
        if (f.device == name.device && f.file == name.file)
            return &f;
    return nullptr;
}

} // namespace

FileKind file_kind(const FileName &name) {
    if (setting_rule(name) != nullptr)
        return FileKind::setting;
    const KnownFile *f = known(name);
    return f != nullptr ? f->kind : FileKind::unknown;
}

const DefaultSwitch *default_switch(const std::string &device) {
    for (const DefaultSwitch &s : kSwitches)
        if (device == s.device)
            return &s;
    return nullptr;
}

const char *pulse_file(const std::string &device) {
    for (const KnownFile &f : kFiles)
        if (f.kind == FileKind::pulse && f.device == device)
            return f.file.data();
    return nullptr;
}

bool is_watchable(const FileName &name) {
    const KnownFile *f = known(name);
    return f != nullptr && f->watchable;
}

std::string writing_command(const FileName &name) {
    switch (file_kind(name)) {
    case FileKind::setting:
    case FileKind::minimum_time:
    case FileKind::unknown:
        return "vornaluxctl set " + name.text() + " VALUE";
    case FileKind::pulse:
        return "vornaluxctl blink " + name.device;
    case FileKind::firmware:
        return "vornaluxctl fw install FILE";
    default:
        return {};
    }
}

} // namespace vornalux
