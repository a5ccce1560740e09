// A simulated board with the driver loaded on it, as a user meets it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/board/board.h"

namespace vxtest {

using vxsim::kMillisecond;
using vxsim::kSecond;
using vxsim::Nanoseconds;

// Base fixture: each test is one process and one load of the module (the driver's state is
// module-level). Configure `config` and `params`, then call load().
class DriverTest : public ::testing::Test {
  protected:
    void TearDown() override;

    vxsim::Kernel &kernel() { return vxsim::Kernel::instance(); }
    // Builds the board and loads the module with params such as "model_num=7".
    // Returns the probe's result (0 or -1); the module's init result is in init_result.
    int load(const std::vector<std::string> &params = {});
    // The two halves of load(), for a test that sets the board's parts up in between.
    vxsim::Board &build_board();
    int insmod(const std::vector<std::string> &params = {});
    void unload();

    // Attribute access from a fresh process context, run to completion.
    vxsim::SysfsResult read(const std::string &device_file); // "led/status"
    vxsim::SysfsResult write(const std::string &device_file, std::string_view text);
    std::string read_text(const std::string &device_file); // the data, or "error <rc>"
    static std::string path(const std::string &device_file) {
        return "class/vornalux/" + device_file;
    }

    bool logged(std::string_view text) const {
        return vxsim::Kernel::instance().log_contains(text);
    }
    std::vector<std::string> log_texts() const;

    vxsim::BoardConfig config;
    std::unique_ptr<vxsim::Board> board;
    int init_result = 0;
    bool check_clean_teardown = true; // TearDown unloads and checks nothing is left
};

} // namespace vxtest
