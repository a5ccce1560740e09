// A vornalux-sim session built from its options: each option reaches the board's peer it
// describes, in virtual time and without FUSE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/vornalux-sim/sim_options.h"
#include "tools/vornalux-sim/sim_session.h"

namespace {

vxtool::SimOptions options_of(std::vector<std::string> args) {
    args.insert(args.end(), {"--mount", "/unused"});
    vxtool::ParseResult r = vxtool::parse_options(args);
    EXPECT_TRUE(r.options) << r.error;
    return r.options.value_or(vxtool::SimOptions{});
}

std::string read_attr(vxtool::SimSession &s, const std::string &device_file) {
    vxsim::SysfsResult r;
    s.kernel().run_process("read",
                           [&] { r = s.kernel().sysfs_read("class/vornalux/" + device_file); });
    return r.rc < 0 ? "error " + std::to_string(r.rc) : r.data;
}

std::string hex_digits_of(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return !std::isxdigit(c); }),
               text.end());
    std::transform(text.begin(), text.end(), text.begin(), ::toupper);
    return text;
}

TEST(SimToolSession, OptionsReachTheMcuTheSecureElementAndTheTrace) {
    std::string trace = ::testing::TempDir() + "vornalux-sim-session.vcd";
    std::remove(trace.c_str());
    vxtool::SimSession session(
        options_of({"--mcu-fw", "4.7", "--mcu-setting", "WH=30", "--atecc-serial",
                    "0123456789abcdef01", "--trace", trace}));
    ASSERT_EQ(session.open_trace(), "");
    ASSERT_EQ(session.boot(), 0); // detection: no --model
    EXPECT_TRUE(session.kernel().log_contains("vornalux: FW version 4.7"));
    EXPECT_TRUE(session.kernel().log_contains("vornalux: model=7"));
    EXPECT_EQ(std::stoi(read_attr(session, "watchdog/timeout")), 30);
    EXPECT_EQ(hex_digits_of(read_attr(session, "sec_elem/serial_num")), "0123456789ABCDEF01");
    EXPECT_TRUE(session.shutdown());
    std::ifstream in(trace);
    std::stringstream vcd;
    vcd << in.rdbuf();
    EXPECT_NE(vcd.str().find(" button $end"), std::string::npos) << vcd.str().substr(0, 200);
    EXPECT_NE(vcd.str().find("$timescale 1 us $end"), std::string::npos);
}

TEST(SimToolSession, TraceThatCannotBeWrittenIsReportedBeforeTheRun) {
    vxtool::SimSession session(options_of({"--trace", "/nonexistent-dir/t.vcd"}));
    EXPECT_NE(session.open_trace().find("cannot write the trace /nonexistent-dir/t.vcd"),
              std::string::npos);
}

TEST(SimToolSession, FirmwaresModelIsWhatDetectionBelieves) {
    // The firmware claims board 9 while the board is a 7: detection believes the firmware.
    vxtool::SimSession session(options_of({"--mcu-model", "9"}));
    ASSERT_EQ(session.boot(), 0);
    EXPECT_TRUE(session.kernel().log_contains("vornalux: model=9"));
    EXPECT_EQ(session.kernel().module_params().at("model_num"), 9);
}

TEST(SimToolSession, BoardWithoutMcuLeavesNoMcuFilesAndFallsBack) {
    vxtool::SimSession session(options_of({"--no-mcu", "--fallback", "7"}));
    ASSERT_EQ(session.boot(), 0);
    EXPECT_TRUE(session.kernel().log_contains("vornalux: using fallback model number"));
    for (const vxtool::ControlFile &file : session.controls())
        EXPECT_EQ(file.path.rfind("board/mcu/", 0), std::string::npos) << file.path;
}

} // namespace
