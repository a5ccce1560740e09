// The framework devices in the tree vornalux-sim mounts: the LED, watchdog, input and
// power-supply class files beside class/vornalux, and the button's key events readable.
#include <string>
#include <vector>

#include "tests/host/support/driver_fixture.h"
#include "tools/vornalux-sim/board_controls.h"
#include "tools/vornalux-sim/sim_tree.h"

namespace {

using vxtest::kMillisecond;
using vxtool::SimTree;

class SimToolFrameworks : public vxtest::DriverTest {
  protected:
    void mount(int model) {
        config.board_model = model;
        ASSERT_EQ(load({"model_num=" + std::to_string(model)}), 0);
        tree = std::make_unique<SimTree>(kernel(), vxtool::line_controls(*board));
        kernel().run_for(100 * kMillisecond);
    }
    std::string text(const std::string &path) {
        vxtool::TreeRead r = tree->read(path);
        return r.rc < 0 ? "error " + std::to_string(r.rc) : r.data;
    }
    using Names = std::vector<std::string>;
    std::unique_ptr<SimTree> tree;
};

TEST_F(SimToolFrameworks, AModel7TreeShowsTheLedWatchdogAndInputClasses) {
    mount(7);
    EXPECT_EQ(tree->list("class"), (Names{"vornalux", "input", "leds", "watchdog"}));
    EXPECT_EQ(tree->list("class/leds/green:status"),
              (Names{"brightness", "max_brightness", "trigger"}));
    EXPECT_EQ(tree->stat("class/leds/green:status/trigger")->mode, 0644);
    EXPECT_EQ(text("class/watchdog/watchdog0/identity"), "vornalux watchdog\n");
    EXPECT_EQ(text("class/watchdog/watchdog0/state"), "inactive\n");
    EXPECT_EQ(text("class/input/input0/name"), "vornalux button\n");
}

TEST_F(SimToolFrameworks, BrightnessWrittenInTheTreeDrivesTheBoardsLedLine) {
    mount(7);
    EXPECT_EQ(tree->write("class/leds/green:status/brightness", "1\n", 0), 2);
    EXPECT_EQ(text("board/lines/vornalux_gp16"), "1\n");
    EXPECT_EQ(text("class/vornalux/led/status"), "1\n");
}

TEST_F(SimToolFrameworks, AButtonPressShowsAsReadableKeyEvents) {
    mount(7);
    EXPECT_EQ(text("class/input/input0/events"), "");
    uint64_t before = tree->events("class/input/input0/events");
    ASSERT_GT(tree->write("board/lines/vornalux_gp38", "1", 0), 0);
    kernel().run_for(100 * kMillisecond);
    std::string events = text("class/input/input0/events");
    EXPECT_NE(events.find(" EV_KEY 148 1\n"), std::string::npos) << events;
    EXPECT_NE(events.find(" EV_SYN 0 0\n"), std::string::npos) << events;
    EXPECT_GT(tree->events("class/input/input0/events"), before) << "a poller is woken";
}

TEST_F(SimToolFrameworks, AUpsModelShowsTheMainsSupplyAndTheBattery) {
    mount(2);
    EXPECT_EQ(tree->list("class/power_supply"), (Names{"vornalux-mains", "vornalux-battery"}));
    EXPECT_EQ(text("class/power_supply/vornalux-mains/type"), "Mains\n");
    EXPECT_EQ(text("class/power_supply/vornalux-mains/online"), "1\n");
    ASSERT_GT(tree->write("board/lines/vornalux_gp26", "1", 0), 0);
    kernel().run_for(100 * kMillisecond);
    EXPECT_EQ(text("class/power_supply/vornalux-mains/online"), "0\n");
    EXPECT_EQ(text("class/power_supply/vornalux-battery/status"), "Discharging\n");
}

} // namespace
