// The board's watchdog in the watchdog core: what /dev/watchdog0 does to the enable and
// heartbeat lines, the timeout kept in the MCU, the boot status, and how the watchdog status
// files share the lines with a running watchdog.
#include <gtest/gtest.h>

#include "sim/board/sim_mcu.h"
#include "sim/kernel/frameworks.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::Frameworks;
using vxsim::kMillisecond;

class Watchdog : public vxtest::DriverTest {
  protected:
    Frameworks &core() { return Frameworks::instance(); }
    vxsim::SysfsResult class_read(const std::string &path) {
        vxsim::SysfsResult r;
        kernel().run_process("reader", [&] { r = core().read(path); });
        return r;
    }
    int level(const char *function) { return board->line(function).level; }
    size_t changes(const char *function) { return board->line(function).history.size(); }
    template <typename F> auto in_process(F fn) {
        decltype(fn()) result{};
        kernel().run_process("watchdog user", [&] { result = fn(); });
        return result;
    }
};

class WatchdogOnModel : public Watchdog, public ::testing::WithParamInterface<int> {};

TEST_P(WatchdogOnModel, RegistersOneStoppedWatchdog) {
    config.board_model = GetParam();
    ASSERT_EQ(load(), 0);
    EXPECT_TRUE(core().watchdog_registered());
    EXPECT_FALSE(core().watchdog_active());
    EXPECT_EQ(level("watchdog_enable"), 0);
    EXPECT_EQ(core().watchdog_timeout(), 60u) << "the MCU's setting, read at registration";
    EXPECT_EQ(class_read("class/watchdog/watchdog0/timeout").data, "60\n");
}

INSTANTIATE_TEST_SUITE_P(EveryLinePlan, WatchdogOnModel, ::testing::Values(1, 2, 4, 7));

TEST_F(Watchdog, OpenEnablesKeepalivesToggleTheHeartbeatAndMagicCloseReleases) {
    config.board_model = 1;
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(in_process([&] { return core().watchdog_open(); }), 0);
    EXPECT_EQ(level("watchdog_enable"), 1);
    EXPECT_EQ(core().watchdog_timeout(), 60u);
    size_t before = changes("watchdog_heartbeat");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(in_process([&] { return core().watchdog_keepalive(); }), 0);
    EXPECT_EQ(in_process([&] { return core().watchdog_write("x"); }), 1);
    EXPECT_EQ(changes("watchdog_heartbeat") - before, 4u) << "one edge per keepalive";
    EXPECT_EQ(in_process([&] { return core().watchdog_write("V"); }), 1);
    EXPECT_EQ(in_process([&] { return core().watchdog_close(); }), 0);
    EXPECT_EQ(level("watchdog_enable"), 0);
    EXPECT_FALSE(core().watchdog_active());
}

// The MCU is asked once; the file watchdog/timeout changes the setting behind the core's
// back, so each write of it the MCU took is the core's timeout too.
TEST_F(Watchdog, TheTimeoutFileKeepsTheCoresTimeoutInStep) {
    config.board_model = 7;
    ASSERT_EQ(load(), 0);
    const int reads = board->mcu()->count_commands("XWH?");
    EXPECT_EQ(write("watchdog/timeout", "90").rc, 2);
    EXPECT_EQ(core().watchdog_timeout(), 90u);
    EXPECT_EQ(class_read("class/watchdog/watchdog0/timeout").data, "90\n");
    EXPECT_EQ(write("watchdog/timeout", "30\t").rc, 3) << "the setting takes any character";
    EXPECT_EQ(core().watchdog_timeout(), 90u) << "no number of seconds: the timeout stays";
    board->mcu()->faults().no_reply = true;
    EXPECT_EQ(write("watchdog/timeout", "45").rc, -VXK_EIO);
    EXPECT_EQ(core().watchdog_timeout(), 90u) << "a write the MCU did not take changes nothing";
    board->mcu()->faults().no_reply = false;
    ASSERT_EQ(in_process([&] { return core().watchdog_open(); }), 0);
    EXPECT_EQ(core().watchdog_timeout(), 90u);
    EXPECT_EQ(board->mcu()->count_commands("XWH?"), reads) << "a start does not ask again";
}

// The five-digit field's largest value is a timeout like any other.
TEST_F(Watchdog, TheLargestSettingIsTheTimeoutAtRegistration) {
    config.board_model = 1;
    ASSERT_EQ(load(), 0);
    board->mcu()->settings().set("WH", "99999");
    kernel().unbind();
    ASSERT_EQ(kernel().bind(), 0);
    EXPECT_EQ(core().watchdog_timeout(), 99999u);
    EXPECT_FALSE(logged("vornalux: watchdog timeout not readable from the MCU"));
}

// A forced model binds whether the MCU answers or not; the first start asks again.
TEST_F(Watchdog, ASilentMcuAtProbeLeavesTheTimeoutUnknownUntilAStart) {
    config.board_model = 7;
    config.faults.mcu.no_reply = true;
    ASSERT_EQ(load({"model_num=7"}), 0);
    EXPECT_EQ(core().watchdog_timeout(), 0u);
    EXPECT_TRUE(logged("vornalux: watchdog timeout not readable from the MCU"));
    board->mcu()->faults().no_reply = false;
    ASSERT_EQ(in_process([&] { return core().watchdog_open(); }), 0);
    EXPECT_EQ(core().watchdog_timeout(), 60u);
    EXPECT_EQ(class_read("class/watchdog/watchdog0/timeout").data, "60\n");
}

TEST_F(Watchdog, CloseWithoutTheMagicCharacterLeavesItRunning) {
    config.board_model = 7;
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(in_process([&] { return core().watchdog_open(); }), 0);
    EXPECT_EQ(in_process([&] { return core().watchdog_close(); }), 0);
    EXPECT_EQ(level("watchdog_enable"), 1);
    EXPECT_TRUE(logged("watchdog did not stop!"));
    // Unbinding the board stops it: nothing would feed it any more.
    kernel().unbind();
    EXPECT_EQ(board->line("watchdog_enable").history.back().level, 0);
}

TEST_F(Watchdog, NowayoutKeepsItRunningAfterAMagicClose) {
    config.board_model = 7;
    core().watchdog_nowayout_config = true;
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(in_process([&] { return core().watchdog_open(); }), 0);
    in_process([&] { return core().watchdog_write("V"); });
    in_process([&] { return core().watchdog_close(); });
    EXPECT_EQ(level("watchdog_enable"), 1);
    EXPECT_TRUE(core().watchdog_active());
}

TEST_F(Watchdog, SetTimeoutWritesTheMcuSettingAndTheTimeoutFileReadsIt) {
    config.board_model = 7;
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(in_process([&] { return core().watchdog_open(); }), 0);
    EXPECT_EQ(in_process([&] { return core().watchdog_set_timeout(120); }), 0);
    EXPECT_EQ(core().watchdog_timeout(), 120u);
    EXPECT_EQ(board->mcu()->settings().field("WH"), "00120");
    EXPECT_EQ(board->mcu()->commands().back().text(), "XWH00120");
    EXPECT_EQ(read_text("watchdog/timeout"), "120\n");
    EXPECT_EQ(in_process([&] { return core().watchdog_set_timeout(100000); }), -VXK_EINVAL)
        << "the setting has five digits";
}

TEST_F(Watchdog, AFailedTimeoutWriteIsReportedAndChangesNothing) {
    config.board_model = 7;
    ASSERT_EQ(load(), 0);
    board->mcu()->settings().set("WH", "60");
    ASSERT_EQ(in_process([&] { return core().watchdog_open(); }), 0);
    board->mcu()->faults().no_reply = true;
    EXPECT_EQ(in_process([&] { return core().watchdog_set_timeout(30); }), -VXK_EIO);
    EXPECT_EQ(core().watchdog_timeout(), 60u);
    board->mcu()->faults().no_reply = false;
    board->mcu()->faults().corrupt_reply_index = 7; // the echo comes back wrong
    board->mcu()->faults().faulty_replies = 1;
    EXPECT_EQ(in_process([&] { return core().watchdog_set_timeout(30); }), -VXK_EIO);
    EXPECT_EQ(core().watchdog_timeout(), 60u);
}

TEST_F(Watchdog, ATimeoutWriteWaitsForAnExchangeThatHoldsTheLink) {
    config.board_model = 7;
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(in_process([&] { return core().watchdog_open(); }), 0);
    vxsim::SysfsResult other;
    int rc = 1;
    auto reader = kernel().spawn("settings reader",
                                 [&] { other = kernel().sysfs_read(path("rs485/params")); });
    kernel().run_for(2 * kMillisecond); // the reader holds the lock and is on the wire
    auto writer = kernel().spawn("watchdog daemon", [&] { rc = core().watchdog_set_timeout(30); });
    ASSERT_TRUE(kernel().run_until_done(reader));
    ASSERT_TRUE(kernel().run_until_done(writer));
    EXPECT_GT(other.rc, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(board->mcu()->settings().field("WH"), "00030");
}

TEST_F(Watchdog, WhileRunningTheStatusFilesReadTheLinesButRefuseWrites) {
    config.board_model = 7;
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(write("watchdog/enabled", "1").rc, 1) << "before: the files drive the lines";
    EXPECT_EQ(write("watchdog/enabled", "0").rc, 1);
    ASSERT_EQ(in_process([&] { return core().watchdog_open(); }), 0);
    EXPECT_EQ(read_text("watchdog/enabled"), "1\n");
    EXPECT_EQ(write("watchdog/enabled", "0").rc, -VXK_EBUSY);
    EXPECT_EQ(write("watchdog/heartbeat", "toggle").rc, -VXK_EBUSY);
    EXPECT_EQ(level("watchdog_enable"), 1);
    in_process([&] { return core().watchdog_write("V"); });
    in_process([&] { return core().watchdog_close(); });
    EXPECT_EQ(write("watchdog/heartbeat", "1").rc, 1) << "after the release they drive again";
    EXPECT_EQ(level("watchdog_heartbeat"), 1);
}

TEST_F(Watchdog, BootStatusReportsAnExpiryOnTheExpiredInput) {
    config.board_model = 7;
    board = std::make_unique<vxsim::Board>(config);
    board->set_input("watchdog_expired", 1);
    kernel().insmod(vornalux_module, {});
    ASSERT_EQ(kernel().last_probe_result(), 0);
    EXPECT_EQ(core().watchdog_bootstatus(), unsigned{VXK_WDIOF_CARDRESET});
}

TEST_F(Watchdog, NoExpiryNoBootStatus) {
    config.board_model = 1;
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(core().watchdog_bootstatus(), 0u);
}

} // namespace
