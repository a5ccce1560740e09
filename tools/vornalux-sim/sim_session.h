// One run of the simulated board: the board built from the options, the driver loaded on
// it, the virtual clock running, and the board files a user acts on.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "tools/vornalux-sim/board_controls.h"
#include "tools/vornalux-sim/sim_options.h"

namespace vxtool {

vxsim::BoardConfig board_config(const SimOptions &options);
// The module parameters the options ask for ("model_num=7" ...).
std::vector<std::string> module_arguments(const SimOptions &options);

class SimSession {
  public:
    explicit SimSession(const SimOptions &options);
    ~SimSession();
    SimSession(const SimSession &) = delete;
    SimSession &operator=(const SimSession &) = delete;

    // The trace's timescale: fine enough for the serial port's 833 us bits, coarse enough
    // that a decoder's sample rate stays at 1 MHz.
    static constexpr vxsim::Nanoseconds kTraceTick = vxsim::kMicrosecond;

    // Opens (creates, empties) the file --trace names, so that a path that cannot be written
    // is reported before the run rather than after it. An error text, empty when fine.
    std::string open_trace();
    // Builds the board and loads the driver, in deterministic time: the probe runs to its
    // end before any user can touch a file. Returns the probe's result (0 or -1).
    int boot();
    // From here on virtual time follows the wall clock times the options' speed.
    void start_clock();
    // Unloads the driver, stops the clock and writes the trace the options ask for; safe to
    // call twice. False when the trace could not be written.
    bool shutdown();

    vxsim::Kernel &kernel() { return vxsim::Kernel::instance(); }
    vxsim::Board &board() { return *board_; }
    // Every file under board/.
    std::vector<ControlFile> controls();

  private:
    void configure_peers();

    SimOptions options_;
    std::unique_ptr<vxsim::Board> board_;
    bool loaded_ = false;
    std::ofstream trace_;
};

} // namespace vxtool
