/*
 * Holds the fixed table of bridged files and answers lookups in it. Callers get pointers to its
 * rows, which stay valid because the table is const and lasts as long as the program. Row order is
 * the order of files_on() and writable_list().
 */
#include "tools/vornalux-mqtt/bridged_files.h"

namespace vxmqtt {
namespace {

// clang-format off
const std::vector<BridgedFile> kFiles = {
    {"led",      "status",     "light",         "led",              "LED",              "",         "",           true},
    {"relay",    "status",     "switch",        "relay",            "Relay",            "",         "",           true},
    {"button",   "status_deb", "binary_sensor", "button",           "Button",           "",         "",           false},
    {"ups",      "battery",    "binary_sensor", "ups_on_battery",   "UPS on battery",   "",         "",           false},
    {"watchdog", "expired",    "binary_sensor", "watchdog_expired", "Watchdog expired", "problem",  "diagnostic", false},
    {"watchdog", "timeout",    "number",        "watchdog_timeout", "Watchdog timeout", "duration", "config",     true},
    {"mcu",      "fw_version", "sensor",        "fw_version",       "Firmware version", "",         "diagnostic", false},
};
// clang-format on

} // namespace

const std::vector<BridgedFile> &bridged_files() {
    return kFiles;
}

// Asks the board once for each row, so the result shows the files present at the time of the call.
std::vector<const BridgedFile *> files_on(const vornalux::Board &board) {
    std::vector<const BridgedFile *> present;
    for (const BridgedFile &f : kFiles)
        if (board.exists(f.file_name()))
            present.push_back(&f);
    return present;
}

// A row that is not writable counts as missing: "mcu/fw_version" gives nullptr just as an unknown
// name does. The board is not asked whether it has the file.
const BridgedFile *writable_file(std::string_view device, std::string_view file) {
    for (const BridgedFile &f : kFiles)
        if (f.writable && f.device == device && f.file == file)
            return &f;
    return nullptr;
}

std::string writable_list() {
    std::string list;
    // The separator goes before each entry but the first, so none trails at the end.
    for (const BridgedFile &f : kFiles)
        if (f.writable)
            list += (list.empty() ? "" : ", ") + f.text();
    return list;
}

} // namespace vxmqtt
