// The files under board/: the simulated board's side of the wires, for a user to look at
// and to act on (press the button, flip a fault input ...).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/boot_loader.h"
#include "sim/board/sim_mcu.h"

namespace vxtool {

// One board file. Both functions run on the simulated kernel's scheduler side, so they may
// touch kernel and board state freely.
struct ControlFile {
    std::string path;    // relative to the mount point: "board/lines/vornalux_gp38"
    int mode = 0444;     // permission bits
    int64_t size = 4096; // what stat reports
    std::function<std::string()> read;
    // Takes the bytes written at offset; returns the count taken or a negative errno.
    // Empty for a read-only file.
    std::function<long(std::string_view, int64_t)> write;
};

// Parses what a line file takes: "0" or "1" (a trailing newline allowed) sets the level;
// "LEVEL BOUNCES INTERVAL_MS" bounces the contact BOUNCES times, INTERVAL_MS apart, before
// it settles at LEVEL.
struct LineCommand {
    int level = 0;
    int bounces = 0;
    int interval_ms = 0;
};
std::optional<LineCommand> parse_line_command(std::string_view text);

// board/lines/<con_id> for every line the board declares, and board/lines/<function> beside
// it ("button" beside "vornalux_gp38").
std::vector<ControlFile> line_controls(vxsim::Board &board);
// The file of one line, without its path.
ControlFile line_control(vxsim::Board &board, const vxsim::BoardLine &line);

// board/clock: the virtual time in seconds, to relate log stamps and waits to.
ControlFile clock_control();

// board/mcu/settings/<code>: the values the firmware stores (read, or set as if a previous
// owner had configured them); board/mcu/flash: the boot loader's flash, the file offset
// being the MCU address; board/mcu/fw_valid: "1" while the flashed firmware counts as valid.
std::vector<ControlFile> mcu_controls(vxsim::SimMcu &mcu, vxsim::BootLoader &boot_loader);

} // namespace vxtool
