// The wiring of each board model: which Pi GPIO carries which function.
#include "sim/board/board.h"

namespace vxsim {
namespace {

enum class Group { Standard, Model4, Model7And9 };

Group group_of(int model) {
    if (model == 4)
        return Group::Model4;
    if (model == 7 || model == 9)
        return Group::Model7And9;
    return Group::Standard;
}

BoardLine out(const char *function, int gpio) {
    return {"vornalux_gp" + std::to_string(gpio), gpio, false, function};
}
BoardLine in(const char *function, int gpio) {
    return {"vornalux_gp" + std::to_string(gpio), gpio, true, function};
}

} // namespace

std::vector<BoardLine> board_lines(int model) {
    std::vector<BoardLine> lines;
    switch (group_of(model)) {
    case Group::Standard:
        lines = {out("watchdog_enable", 6),  out("watchdog_heartbeat", 5),
                 in("watchdog_expired", 12), out("shutdown", 16),
                 out("soft_serial_tx", 13),  in("soft_serial_rx", 19)};
        lines.push_back(out("buzzer", 20));
        if (model == 3 || model == 8)
            lines.push_back(out("relay", 26));
        if (model == 2 || model == 6)
            lines.push_back(in("ups_battery", 26));
        break;
    case Group::Model4:
        lines = {out("watchdog_enable", 22),
                 out("watchdog_heartbeat", 27),
                 in("watchdog_expired", 17),
                 out("shutdown", 18),
                 out("soft_serial_tx", 23),
                 in("soft_serial_rx", 24),
                 out("led", 16),
                 in("button", 25)};
        break;
    case Group::Model7And9:
        lines = {out("watchdog_enable", 39),
                 out("watchdog_heartbeat", 32),
                 in("watchdog_expired", 17),
                 out("shutdown", 18),
                 out("soft_serial_tx", 37),
                 in("soft_serial_rx", 33),
                 out("led", 16),
                 in("button", 38),
                 out("expbus_enable", 6),
                 in("expbus_feedback", 34),
                 out("usb1_disable", 30),
                 in("usb1_fault", 0),
                 out("usb2_disable", 31),
                 in("usb2_fault", 1)};
        break;
    }
    return lines;
}

// A module on an SO-DIMM: models 7 and 9 use GPIO 30-39, which only those bring out.
std::string default_pi_model(int model) {
    if (group_of(model) == Group::Standard)
        return "Raspberry Pi 4 Model B Rev 1.5";
    return "Raspberry Pi Compute Module 3 Plus Rev 1.0";
}

} // namespace vxsim
