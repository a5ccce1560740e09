// Level histories of chosen lines as a Value Change Dump (1 ns timescale, one signal per
// line name), for waveform viewers and third-party decoders.
#pragma once

#include <string>
#include <vector>

#include "sim/kernel/sim_kernel.h"

namespace vxsim {

class Board;

struct VcdSignal {
    std::string name; // "soft_serial_tx"
    int gpio;
};

// The board's lines, named by function; only those in `functions` when it is not empty.
std::vector<VcdSignal> board_signals(const Board &board,
                                     const std::vector<std::string> &functions = {});

// The changes within [from, to]; each signal starts with its level at `from`. Times are
// absolute virtual times.
std::string vcd_text(const std::vector<VcdSignal> &signals, Nanoseconds from, Nanoseconds to);
// Writes vcd_text to a file; false when it cannot be written.
bool write_vcd(const std::string &path, const std::vector<VcdSignal> &signals, Nanoseconds from,
               Nanoseconds to);
// The whole history of every line of the board up to now (the tool's --trace FILE).
bool write_board_trace(const std::string &path, const Board &board);

} // namespace vxsim
