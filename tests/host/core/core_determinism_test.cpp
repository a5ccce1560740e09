// The same scenario run twice, each time in a fresh process, gives the same kernel log and
// the same line histories to the nanosecond.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/host/support/child_test.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::kMillisecond;

const char *const kOutputVariable = "VORNALUX_SCENARIO_OUT";

// Load, button bounces, LED blinks and writes, a minimum-time change, remove and bind again.
class Scenario : public vxtest::DriverTest {
  protected:
    void run() {
        config.board_model = 7;
        ASSERT_EQ(load({"model_num=7"}), 0);
        read("button/status_deb");
        board->bounce("button", 1, 4, 3 * kMillisecond);
        kernel().run_for(100 * kMillisecond);
        write("led/blink", "30 20 4");
        write("watchdog/heartbeat", "toggle");
        write("button/status_deb_ms", "15");
        board->bounce("button", 0, 2, 5 * kMillisecond);
        kernel().run_for(100 * kMillisecond);
        firstBindingNotifications = kernel().notify_count("class/vornalux/button/status_deb");
        kernel().unbind();
        ASSERT_EQ(kernel().bind(), 0);
        write("usb1/disabled", "yes");
        kernel().run_for(100 * kMillisecond);
    }
    std::string record() {
        std::ostringstream out;
        for (const vxsim::LogLine &l : kernel().log())
            out << l.time << " " << l.level << " " << l.text << "\n";
        for (const vxsim::BoardLine &l : board->lines()) {
            out << l.con_id << ":";
            for (const vxsim::Edge &e : kernel().line(l.gpio).history)
                out << " " << e.time << "=" << e.level;
            out << "\n";
        }
        out << "button notifications " << firstBindingNotifications << " then "
            << kernel().notify_count("class/vornalux/button/status_deb") << "\n";
        return out.str();
    }
    uint64_t firstBindingNotifications = 0;
};

// Runs only when the determinism check below starts this binary with an output file.
TEST_F(Scenario, RecordsLogAndLineHistories) {
    const char *out = std::getenv(kOutputVariable);
    if (out == nullptr)
        GTEST_SKIP() << "started by SameScenarioGivesSameLogAndLines";
    run();
    std::ofstream(out) << record();
}

std::string runScenarioInNewProcess(const std::string &output) {
    return vxtest::run_child_test("Scenario.RecordsLogAndLineHistories",
                                  std::string(kOutputVariable) + "=" + output, output);
}

TEST(Determinism, SameScenarioGivesSameLogAndLines) {
    std::string base = ::testing::TempDir() + "vornalux_scenario_" + std::to_string(getpid());
    std::string first = runScenarioInNewProcess(base + "_1");
    std::string second = runScenarioInNewProcess(base + "_2");
    EXPECT_NE(first.find("vornalux: ready"), std::string::npos) << "the scenario ran";
    EXPECT_NE(first.find("vornalux_gp16: 0=0"), std::string::npos);
    EXPECT_EQ(first, second);
}

} // namespace
