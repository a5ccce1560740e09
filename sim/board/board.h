// The simulated board: the lines a board of a given model wires to the Pi, the Pi's model
// text, and the peers on them (MCU, secure element). It sees only line levels, I2C transfers
// and files, never the driver's variables.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board/board_faults.h"
#include "sim/board/boot_loader.h"
#include "sim/kernel/sim_kernel.h"

namespace vxsim {

class SimMcu;
class SimAtecc;

struct BoardConfig {
    int board_model = 7; // the physical board
    // The Pi's model text; nullopt picks a Compute Module's text on boards 4, 7 and 9 and a
    // standard Pi's otherwise. An empty optional string inside means "file cannot be opened"
    // only when pi_model_missing is set.
    std::optional<std::string> pi_model;
    bool pi_model_missing = false;
    bool with_mcu = true;
    bool with_atecc = true;
    // Lines left out of the board's device tree (connection ids), to model a board that
    // lacks a line.
    std::vector<std::string> omit_lines;
    // The device tree also names the lines of every other model's plan, unwired, as the QEMU
    // test machine's does: a detection candidate's claim then succeeds on any board.
    bool declare_every_plan = false;
    // Every fault of the board and its seed, set on the parts as the board is made.
    BoardFaults faults;
};

// The connection ids and GPIO numbers a board of `model` declares, in a fixed order.
struct BoardLine {
    std::string con_id; // "vornalux_gp16"
    int gpio;
    bool input;           // the board drives it (button, battery, MCU receive line ...)
    std::string function; // "led", "button", "soft_serial_tx" ...
};
std::vector<BoardLine> board_lines(int model);
constexpr int kHighestBoardModel = 9;
std::string default_pi_model(int model);

class Board {
  public:
    explicit Board(BoardConfig config);
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    Kernel &kernel() { return Kernel::instance(); }
    const BoardConfig &config() const { return config_; }
    const std::vector<BoardLine> &lines() const { return lines_; }
    // GPIO number of a function ("led", "button", "soft_serial_tx" ...); -1 when absent.
    int gpio_of(const std::string &function) const;
    Line &line(const std::string &function);

    // Inputs of the board: set a level, or bounce a contact to a final level.
    void set_input(const std::string &function, int level);
    void bounce(const std::string &function, int final_level, int bounces, Nanoseconds interval);

    // Replaces every part's faults and restarts each part's random stream from the seed:
    // what follows replays from (faults.seed, faults). Tests that change one knob in the
    // middle of a run reach the part itself (mcu()->faults() ...).
    void set_faults(const BoardFaults &faults);
    const BoardFaults &faults() const { return faults_; }

    // Peers; null when the board has none.
    SimMcu *mcu() { return mcu_.get(); }
    SimAtecc *atecc() { return atecc_.get(); }
    BootLoader *boot_loader() { return boot_loader_.get(); }

  private:
    BoardConfig config_;
    BoardFaults faults_;
    std::vector<BoardLine> lines_;
    std::unique_ptr<BootLoader> boot_loader_; // outlives the MCU that hands it commands
    std::unique_ptr<SimMcu> mcu_;
    std::unique_ptr<SimAtecc> atecc_;
};

} // namespace vxsim
