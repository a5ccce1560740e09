// The button and the buzzer as input devices, the UPS's mains state in the power-supply
// class, and the power-off handler: which models have them, and what each reports or drives.
#include <gtest/gtest.h>

#include "sim/kernel/frameworks.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::Frameworks;
using vxsim::InputEvent;
using vxsim::kMillisecond;

constexpr unsigned int kKeyProg1 = 148;
constexpr unsigned int kKeyPower = 116;

class Frameworked : public vxtest::DriverTest {
  protected:
    Frameworks &core() { return Frameworks::instance(); }
    std::vector<InputEvent> keys(const std::string &device) {
        std::vector<InputEvent> out;
        for (const InputEvent &e : core().input_events(device))
            if (e.type == vxsim::kEvKey)
                out.push_back(e);
        return out;
    }
    vxsim::SysfsResult class_read(const std::string &path) {
        vxsim::SysfsResult r;
        kernel().run_process("reader", [&] { r = core().read(path); });
        return r;
    }
};

TEST_F(Frameworked, EachModelRegistersTheDevicesOfItsLines) {
    config.board_model = 7;
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(core().input_names(), std::vector<std::string>{"vornalux button"});
    EXPECT_EQ(core().classes(), (std::vector<std::string>{"input", "leds", "watchdog"}));
}

TEST_F(Frameworked, AStandardUpsModelHasTheBeeperAndTheMainsSupplyButNoButtonOrLed) {
    config.board_model = 2;
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(core().input_names(), std::vector<std::string>{"vornalux buzzer"});
    EXPECT_EQ(core().classes(), (std::vector<std::string>{"input", "power_supply", "watchdog"}));
}

TEST_F(Frameworked, AButtonPressGivesOneDebouncedPressAndRelease) {
    config.board_model = 7;
    ASSERT_EQ(load(), 0);
    kernel().run_for(100 * kMillisecond);
    board->bounce("button", 1, 5, 2 * kMillisecond);
    vxsim::Nanoseconds settled = kernel().now() + 10 * kMillisecond;
    kernel().run_for(200 * kMillisecond);
    board->bounce("button", 0, 3, 2 * kMillisecond);
    kernel().run_for(200 * kMillisecond);
    std::vector<InputEvent> events = keys("vornalux button");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, kKeyProg1) << "the default does not power anything off";
    EXPECT_EQ(events[0].value, 1);
    EXPECT_GE(events[0].time, settled + 50 * kMillisecond - 2 * kMillisecond);
    EXPECT_EQ(events[1].value, 0);
    EXPECT_EQ(read_text("button/status_deb_cnt"), "1\n") << "the files count as before";
}

TEST_F(Frameworked, TheKeyCodeComesFromTheBoardNode) {
    config.board_model = 4;
    core().board_properties["linux,code"] = {kKeyPower};
    ASSERT_EQ(load(), 0);
    kernel().run_for(100 * kMillisecond);
    board->set_input("button", 1);
    kernel().run_for(100 * kMillisecond);
    ASSERT_EQ(keys("vornalux button").size(), 1u);
    EXPECT_EQ(keys("vornalux button")[0].code, kKeyPower);
}

TEST_F(Frameworked, AnImpossibleKeyCodeFallsBackToTheDefault) {
    config.board_model = 7;
    core().board_properties["linux,code"] = {0x300};
    ASSERT_EQ(load(), 0);
    EXPECT_TRUE(logged("vornalux: button key code 768 out of range, using 148"));
    board->set_input("button", 1);
    kernel().run_for(100 * kMillisecond);
    ASSERT_EQ(keys("vornalux button").size(), 1u);
    EXPECT_EQ(keys("vornalux button")[0].code, kKeyProg1);
}

TEST_F(Frameworked, TheBellSoundsTheBuzzer) {
    config.board_model = 1;
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(core().input_bell("vornalux buzzer", 1), 0);
    EXPECT_EQ(board->line("buzzer").level, 1);
    EXPECT_EQ(read_text("buzzer/status"), "1\n");
    EXPECT_EQ(core().input_bell("vornalux buzzer", 0), 0);
    EXPECT_EQ(board->line("buzzer").level, 0);
}

// What the class shows of the two supplies, and their last uevent's properties.
struct UpsView {
    std::string online, status;
    std::string uevent_online, uevent_status;
};

class UpsSupplies : public Frameworked {
  protected:
    UpsView view() {
        const auto &mains = core().power_supply_uevents("vornalux-mains");
        const auto &battery = core().power_supply_uevents("vornalux-battery");
        auto last = [](const auto &events, const char *key) {
            if (events.empty())
                return std::string("no uevent");
            auto it = events.back().find(key);
            return it == events.back().end() ? std::string("none") : it->second;
        };
        return {class_read("class/power_supply/vornalux-mains/online").data,
                class_read("class/power_supply/vornalux-battery/status").data,
                last(mains, "POWER_SUPPLY_ONLINE"), last(battery, "POWER_SUPPLY_STATUS")};
    }
    uint64_t changes() {
        return core().power_supply_changes("vornalux-mains") +
               core().power_supply_changes("vornalux-battery");
    }
};

void PrintTo(const UpsView &v, std::ostream *os) {
    *os << "{online " << v.online << " status " << v.status << " uevents " << v.uevent_online
        << "/" << v.uevent_status << "}";
}
bool operator==(const UpsView &a, const UpsView &b) {
    return a.online == b.online && a.status == b.status && a.uevent_online == b.uevent_online &&
           a.uevent_status == b.uevent_status;
}

// A UPS model has a Mains supply and a Battery: on battery the mains is offline and the
// battery discharging, which is what upower and systemd-ac-power read.
TEST_F(UpsSupplies, FollowTheDebouncedBatteryInputAndAnnounceEachChange) {
    config.board_model = 6;
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(core().devices("power_supply"),
              (std::vector<std::string>{"vornalux-mains", "vornalux-battery"}));
    EXPECT_EQ(class_read("class/power_supply/vornalux-mains/type").data, "Mains\n");
    EXPECT_EQ(class_read("class/power_supply/vornalux-battery/type").data, "Battery\n");
    EXPECT_EQ(class_read("class/power_supply/vornalux-battery/present").data, "1\n");
    EXPECT_EQ(class_read("class/power_supply/vornalux-battery/scope").data, "System\n");
    EXPECT_EQ(class_read("class/power_supply/vornalux-battery/capacity").data, "100\n");
    kernel().run_for(20 * kMillisecond);
    EXPECT_EQ(view(), (UpsView{"1\n", "Unknown\n", "1", "Unknown"}))
        << "known from the registration on, before the debouncer's first commit";
    kernel().run_for(40 * kMillisecond);
    const uint64_t before = changes();
    board->set_input("ups_battery", 1); // a dip shorter than the minimum time
    kernel().run_for(20 * kMillisecond);
    board->set_input("ups_battery", 0);
    kernel().run_for(100 * kMillisecond);
    EXPECT_EQ(changes(), before);
    board->set_input("ups_battery", 1);
    kernel().run_for(100 * kMillisecond);
    EXPECT_EQ(view(), (UpsView{"0\n", "Discharging\n", "0", "Discharging"}));
    EXPECT_EQ(read_text("ups/battery"), "1\n");
    EXPECT_EQ(changes(), before + 2) << "one change uevent from each supply";
    board->set_input("ups_battery", 0);
    kernel().run_for(100 * kMillisecond);
    EXPECT_EQ(view(), (UpsView{"1\n", "Unknown\n", "1", "Unknown"}));
}

// The board that comes up on battery says so in its supplies' first uevents with properties,
// the class's own 10 ms after the registration, before the debouncer's first commit.
TEST_F(UpsSupplies, ABoardThatBindsOnBatteryAnnouncesBothSuppliesAsOnBattery) {
    config.board_model = 2;
    ASSERT_EQ(load(), 0);
    kernel().unbind();
    board->set_input("ups_battery", 1);
    ASSERT_EQ(kernel().bind(), 0);
    kernel().run_for(20 * kMillisecond);
    const auto &mains = core().power_supply_uevents("vornalux-mains");
    const auto &battery = core().power_supply_uevents("vornalux-battery");
    ASSERT_EQ(mains.size(), 2u);
    ASSERT_EQ(battery.size(), 2u);
    EXPECT_EQ(mains[0].at("ACTION"), "add");
    EXPECT_EQ(mains[1].at("ACTION"), "change");
    EXPECT_EQ(mains[1].at("POWER_SUPPLY_ONLINE"), "0");
    EXPECT_EQ(battery[1].at("POWER_SUPPLY_STATUS"), "Discharging");
}

TEST_F(Frameworked, WithoutTheBoardNodesConsentPowerOffLeavesTheShutdownLine) {
    config.board_model = 1;
    ASSERT_EQ(load(), 0);
    core().power_off();
    EXPECT_EQ(board->line("shutdown").level, 0);
}

TEST_F(Frameworked, PowerOffDrivesTheShutdownLineBeforeTheMachineStops) {
    config.board_model = 7;
    core().board_properties["zentrovia,power-off"] = {};
    ASSERT_EQ(load(), 0);
    core().power_off();
    ASSERT_TRUE(core().machine_stopped_at().has_value());
    const vxsim::Edge &last = board->line("shutdown").history.back();
    EXPECT_EQ(last.level, 1);
    EXPECT_LE(last.time, *core().machine_stopped_at());
    EXPECT_TRUE(kernel().violations().empty()) << "the handler must not sleep";
}

} // namespace
