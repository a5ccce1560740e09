// The status LED in the LED class: its name, brightness and the line the LED files drive,
// and kernel triggers blinking it.
#include <gtest/gtest.h>

#include <optional>

#include "sim/kernel/frameworks.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::Frameworks;
using vxsim::kMillisecond;

class StatusLed : public vxtest::DriverTest {
  protected:
    void SetUp() override {
        config.board_model = 7;
        ASSERT_EQ(load(), 0);
    }
    vxsim::SysfsResult class_file(const std::string &file, const std::string *data = nullptr) {
        vxsim::SysfsResult r;
        std::string path = "class/leds/green:status/" + file;
        kernel().run_process("led user", [&] {
            r = data ? Frameworks::instance().write(path, *data)
                     : Frameworks::instance().read(path);
        });
        return r;
    }
    vxsim::SysfsResult set(const std::string &file, const std::string &data) {
        return class_file(file, &data);
    }
    // Level changes of the LED line in [from, to).
    int edges_between(vxsim::Nanoseconds from, vxsim::Nanoseconds to) {
        int n = 0;
        for (const vxsim::Edge &e : board->line("led").history)
            n += e.time >= from && e.time < to ? 1 : 0;
        return n;
    }
};

TEST_F(StatusLed, IsAnOnOffLedWithTheClassTriggers) {
    EXPECT_EQ(class_file("max_brightness").data, "1\n");
    EXPECT_EQ(class_file("trigger").data, "[none] default-on timer heartbeat\n");
}

struct LedNameCase {
    std::optional<uint32_t> color; // the board node's color property
    std::string name;
    bool logged;
};

class StatusLedName : public vxtest::DriverTest, public ::testing::WithParamInterface<LedNameCase> {};

// colour:function, as the kernel names LEDs; the colour is the node's, green when it has none.
TEST_P(StatusLedName, IsTheNodesColourAndTheStatusFunction) {
    const LedNameCase &c = GetParam();
    config.board_model = 7;
    if (c.color)
        Frameworks::instance().board_properties["color"] = {*c.color};
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(Frameworks::instance().led_names(), std::vector<std::string>{c.name});
    EXPECT_EQ(logged("vornalux: LED color 15 unknown, green taken"), c.logged);
}

INSTANTIATE_TEST_SUITE_P(Colours, StatusLedName,
                         ::testing::Values(LedNameCase{std::nullopt, "green:status", false},
                                           LedNameCase{1, "red:status", false},
                                           LedNameCase{0, "white:status", false},
                                           LedNameCase{14, "lime:status", false},
                                           LedNameCase{15, "green:status", true}));

TEST_F(StatusLed, BrightnessAndTheStatusFileDriveAndSeeTheSameLine) {
    EXPECT_GT(set("brightness", "1").rc, 0);
    EXPECT_EQ(board->line("led").level, 1);
    EXPECT_EQ(read_text("led/status"), "1\n");
    EXPECT_EQ(write("led/status", "off").rc, 3);
    EXPECT_EQ(class_file("brightness").data, "0\n");
    EXPECT_EQ(write("led/status", "on").rc, 2);
    EXPECT_EQ(class_file("brightness").data, "1\n");
}

TEST_F(StatusLed, TheTimerTriggerBlinksTheLineUntilBrightnessZeroEndsIt) {
    ASSERT_GT(set("trigger", "timer\n").rc, 0);
    vxsim::Nanoseconds start = kernel().now();
    kernel().run_for(2000 * kMillisecond);
    EXPECT_EQ(edges_between(start, kernel().now()), 4) << "500 ms on, 500 ms off";
    ASSERT_GT(set("brightness", "0").rc, 0);
    EXPECT_EQ(class_file("trigger").data, "[none] default-on timer heartbeat\n");
    vxsim::Nanoseconds stopped = kernel().now();
    kernel().run_for(2000 * kMillisecond);
    EXPECT_EQ(edges_between(stopped + 1, kernel().now()), 0);
    EXPECT_EQ(board->line("led").level, 0);
}

TEST_F(StatusLed, TheHeartbeatTriggerPulsesItAndABlinkWriteStillWorks) {
    ASSERT_GT(set("trigger", "heartbeat").rc, 0);
    vxsim::Nanoseconds start = kernel().now();
    kernel().run_for(3000 * kMillisecond);
    EXPECT_EQ(edges_between(start, kernel().now()), 6);
    EXPECT_EQ(write("led/blink", "100").rc, 3);
    EXPECT_TRUE(kernel().violations().empty());
}

TEST_F(StatusLed, AnUnknownTriggerIsRefused) {
    EXPECT_EQ(set("trigger", "disco").rc, -VXK_EINVAL);
}

} // namespace
