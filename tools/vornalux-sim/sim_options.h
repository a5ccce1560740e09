// Command-line options of vornalux-sim.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vxtool {

struct SimOptions {
    std::optional<int> model;            // the driver's model_num parameter; unset: detection
    std::optional<int> fallback;         // model_num_fallback
    std::optional<int> board;            // the physical board; unset: the model, else 7
    std::optional<std::string> pi_model; // text of /proc/device-tree/model
    std::string mount;
    double speed = 1.0; // virtual seconds per wall-clock second
    bool verbose = false;
    bool no_mcu = false;
    std::optional<std::string> mcu_fw;     // "MAJOR.MINOR" the firmware reports
    std::optional<int> mcu_model;          // the model the firmware reports; unset: the board's
    std::vector<std::string> mcu_settings; // "CODE=VALUE", in the order given
    std::optional<std::string> trace;      // VCD file, opened at start, written at exit
    bool no_atecc = false;
    std::optional<std::array<uint8_t, 9>> atecc_serial;
    bool help = false;
    bool version = false;

    int board_model() const { return board.value_or(model.value_or(7)); }
};

struct ParseResult {
    std::optional<SimOptions> options; // set when the arguments were accepted
    std::string error;                 // why they were not
};

// args: the arguments after the program name. Takes "--name value" and "--name=value".
ParseResult parse_options(const std::vector<std::string> &args);
std::string usage_text();   // --help
std::string version_text(); // --version

} // namespace vxtool
