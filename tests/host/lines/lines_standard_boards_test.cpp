// The line files only standard boards have: the relay (models 3 and 8) and the UPS battery
// (models 2 and 6), both on GPIO 26.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::kMillisecond;
using vxsim::Nanoseconds;

constexpr int kRelayOrBatteryGpio = 26;

class StandardBoard : public vxtest::DriverTest {
  protected:
    void load_model(int model) {
        config.board_model = model;
        ASSERT_EQ(load({"model_num=" + std::to_string(model)}), 0);
        claimed = kernel().now(); // the lines are claimed as the probe ends
    }
    int level(int gpio) { return kernel().line(gpio).level; }

    Nanoseconds claimed = 0;
};

TEST_F(StandardBoard, RelayStatusDrivesTheRelayLineAndNoOther) {
    load_model(3);
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"relay/status", "relay"},
        {"buzzer/status", "buzzer"},
        {"watchdog/enabled", "watchdog_enable"},
        {"watchdog/heartbeat", "watchdog_heartbeat"},
        {"power/down_enabled", "shutdown"},
    };
    ASSERT_EQ(board->gpio_of("relay"), kRelayOrBatteryGpio);
    EXPECT_EQ(write("relay/status", "1").rc, 1);
    for (const auto &[file, function] : outputs)
        EXPECT_EQ(board->line(function).level, file == "relay/status") << file;
    EXPECT_EQ(read_text("relay/status"), "1\n");
    EXPECT_EQ(write("relay/status", "t").rc, 1);
    EXPECT_EQ(level(kRelayOrBatteryGpio), 0);
    EXPECT_EQ(read_text("relay/status"), "0\n");
}

// A poller of ups/battery is woken by each commit of a new level, 50 ms after its last edge.
TEST_F(StandardBoard, UpsBatteryCommitsEachLevelAndWakesItsPollers) {
    load_model(6);
    const std::string file = "class/vornalux/ups/battery";
    ASSERT_EQ(board->gpio_of("ups_battery"), kRelayOrBatteryGpio);
    EXPECT_EQ(read_text("ups/battery"), "-1\n") << "nothing is committed before 50 ms";
    kernel().run_until(claimed + 50 * kMillisecond);
    EXPECT_EQ(read_text("ups/battery"), "0\n");
    const uint64_t before = kernel().notify_count(file);
    board->set_input("ups_battery", 1);
    kernel().run_for(49 * kMillisecond);
    EXPECT_EQ(read_text("ups/battery"), "0\n");
    EXPECT_EQ(kernel().notify_count(file), before);
    kernel().run_for(1 * kMillisecond);
    EXPECT_EQ(read_text("ups/battery"), "1\n");
    EXPECT_EQ(kernel().notify_count(file), before + 1);
    board->set_input("ups_battery", 0);
    kernel().run_for(50 * kMillisecond);
    EXPECT_EQ(read_text("ups/battery"), "0\n");
    EXPECT_EQ(kernel().notify_count(file), before + 2);
}

} // namespace
