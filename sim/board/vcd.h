// Level histories of chosen lines as a Value Change Dump (one signal per line name), for
// waveform viewers and third-party decoders.
#pragma once

#include <ostream>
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
// absolute virtual times, written in steps of `tick` (the file's timescale: 1 ns, 10 ns,
// 100 ns, 1 us ...), each change at the step it falls in.
std::string vcd_text(const std::vector<VcdSignal> &signals, Nanoseconds from, Nanoseconds to,
                     Nanoseconds tick = 1);
// Writes vcd_text to a file; false when it cannot be written.
bool write_vcd(const std::string &path, const std::vector<VcdSignal> &signals, Nanoseconds from,
               Nanoseconds to);
// The whole history of every line of the board up to now (the tool's --trace FILE).
bool write_board_trace(std::ostream &out, const Board &board, Nanoseconds tick);

} // namespace vxsim
