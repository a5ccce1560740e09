// What each of the driver's files is, as far as the client's verbs care: which verb writes
// it, and whether the driver announces its changes. Files a newer driver adds are unknown
// here and left to get and set.
#pragma once

#include <string>

#include <vornalux/board_root.h>

namespace vornalux {

enum class FileKind {
    line,         // a board line's logical value, 0 or 1: led/status, usb1/ok ...
    pulse,        // a pulse train, "ON OFF COUNT": led/blink, buzzer/beep
    setting,      // kept by the MCU (<vornalux/setting_rules.h>)
    minimum_time, // button/status_deb_ms, in milliseconds
    counter,      // button/status_deb_cnt
    firmware,     // mcu/fw_install
    value,        // read-only text: mcu/fw_version, mcu/fw_install_progress, sec_elem/serial_num
    unknown,
};

FileKind file_kind(const FileName &name);
// The debounced lines: a poll on them wakes at each committed change (watch).
bool is_watchable(const FileName &name);
// The line file on or off switches when a device is named alone; nullptr for a device that
// has none. The USB ports are switched through their "disabled" file, so switching a port
// on writes 0 there (inverted).
struct DefaultSwitch {
    const char *device;
    const char *file;
    bool inverted;
};
const DefaultSwitch *default_switch(const std::string &device);
// The pulse file blink writes on a device ("blink" of led, "beep" of buzzer); nullptr when
// the device has none.
const char *pulse_file(const std::string &device);

// How to write a file that is not a line: "vornaluxctl set watchdog/timeout VALUE", or
// empty for a file nothing writes.
std::string writing_command(const FileName &name);

} // namespace vornalux
