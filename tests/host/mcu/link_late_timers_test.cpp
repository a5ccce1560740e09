// The MCU link on a machine whose timers fire late: with bit-timer expiries up to one and a
// half bit times late at a seeded rate, a settings access gives the MCU's value or EIO, never
// a wrong value, a write never leaves the MCU with a third value, and a firmware install ends
// with the image in the flash or with EIO.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sim/board/sim_mcu.h"
#include "driver/softuart/soft_uart.h"
#include "driver/softuart/soft_uart_internal.h"
#include "tests/host/mcu/firmware_fixture.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::Nanoseconds;

constexpr Nanoseconds kPeriod = 833333;

vxsim::LateTimers lateRule(double rate, uint32_t seed) {
    return {rate, 0, kPeriod + kPeriod / 2, seed};
}

// The text a read of the setting shows for the MCU's field: the number without its zeros.
std::string shown(const std::string &field) {
    return std::to_string(std::stoi(field)) + "\n";
}

class SettingsOnLateTimers : public vxtest::DriverTest,
                             public ::testing::WithParamInterface<uint32_t> {
  protected:
    void SetUp() override {
        config.board_model = 1;
        ASSERT_EQ(load({"model_num=1"}), 0);
        mcu = board->mcu();
        mcu->settings().set("WH", "30");
    }
    std::string stored() { return *mcu->settings().get("WH"); }
    vxsim::SimMcu *mcu = nullptr;
};

TEST_P(SettingsOnLateTimers, GiveTheMcuValueOrEioNeverAWrongOne) {
    kernel().faults.timer_lateness = vxsim::late_timers(lateRule(0.004, GetParam()));
    std::mt19937 random(GetParam());
    int good = 0, eio = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string before = stored();
        const std::string value = std::to_string(random() % 100000);
        const vxsim::SysfsResult w = write("watchdog/timeout", value + "\n");
        if (w.rc == static_cast<long>(value.size() + 1)) {
            EXPECT_EQ(std::stoi(stored()), std::stoi(value));
            ++good;
        } else {
            ASSERT_EQ(w.rc, -VXK_EIO);
            EXPECT_TRUE(std::stoi(stored()) == std::stoi(before) ||
                        std::stoi(stored()) == std::stoi(value))
                << "the MCU holds " << stored() << " after writing " << value << " over " << before;
            ++eio;
        }
        const vxsim::SysfsResult r = read("watchdog/timeout");
        if (r.rc > 0) {
            EXPECT_EQ(r.data, shown(stored()));
            ++good;
        } else {
            ASSERT_EQ(r.rc, -VXK_EIO);
            ++eio;
        }
    }
    EXPECT_GT(vornalux::raspberry_soft_uart_get_late_timers(), 0) << "the fault must bite";
    EXPECT_GT(good, eio) << "most accesses get through their retries";
}

INSTANTIATE_TEST_SUITE_P(Seeds, SettingsOnLateTimers, ::testing::Values(1u, 2u, 3u, 4u));

// A write whose last byte is cut off by a late bit: the MCU must not take the cut-off frame for
// a byte (its bits not sent would read as 1s, and "XWH1234" with any eighth byte is a whole
// write command). It takes only the whole command that the exchange sends again.
TEST_P(SettingsOnLateTimers, AWriteCutOffInItsLastByteNeverReachesTheMcu) {
    constexpr int kLastByteDataBit3 = 7 * 10 + 1 + 4; // expiry of "XWH12345"'s '5', bit 3
    ASSERT_EQ(read("watchdog/timeout").data, "30\n"); // the link's first exchange
    auto armings = std::make_shared<int>(0);
    const Nanoseconds late = kPeriod / 2 + static_cast<Nanoseconds>(GetParam()) * kPeriod / 8;
    kernel().faults.timer_lateness = [=](const vxk_hrtimer *t) -> Nanoseconds {
        return t == &vornalux::timer_tx && ++*armings == kLastByteDataBit3 ? late : 0;
    };
    const size_t before = mcu->commands().size();
    EXPECT_EQ(write("watchdog/timeout", "12345\n").rc, 6);
    EXPECT_EQ(vornalux::raspberry_soft_uart_get_late_timers(), 1);
    ASSERT_EQ(mcu->commands().size(), before + 1);
    EXPECT_EQ(mcu->commands().back().text(), "XWH12345");
    EXPECT_EQ(mcu->framing_errors() + mcu->breaks(), 1) << "the cut-off frame is dropped";
}

class FlashOnLateTimers : public fwtest::FirmwareTest,
                          public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FlashOnLateTimers, EndsWithTheImageInTheFlashOrEio) {
    const fwtest::Bytes image =
        fwtest::make_image(fwtest::kBodyStart + 3 * fwtest::kBlock - 2, fwtest::kModel, GetParam());
    const std::string hex = fwtest::intel_hex(image);
    kernel().faults.timer_lateness = vxsim::late_timers(lateRule(0.001, GetParam()));
    int installed = 0;
    for (int run = 0; run < 4; ++run) {
        const fwtest::Bytes before = boot_loader().flash();
        const vxsim::SysfsResult r = write_all(hex);
        if (r.rc == static_cast<long>(hex.size())) {
            EXPECT_EQ(boot_loader().flash(), fwtest::flash_after_run(before, image));
            ++installed;
        } else {
            EXPECT_EQ(r.rc, -VXK_EIO);
            EXPECT_FALSE(boot_loader().fw_valid());
        }
    }
    EXPECT_GT(vornalux::raspberry_soft_uart_get_late_timers(), 0) << "the fault must bite";
    EXPECT_EQ(installed, 4) << "a block is sent up to nine times";
}

INSTANTIATE_TEST_SUITE_P(Seeds, FlashOnLateTimers, ::testing::Values(1u, 2u, 3u));

} // namespace
