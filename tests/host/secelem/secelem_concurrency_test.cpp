// Two processes reading sec_elem/serial_num at once, before any number is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "sim/board/sim_atecc.h"
#include "tests/host/support/driver_fixture.h"

namespace {

constexpr const char *kSerialPath = "class/vornalux/sec_elem/serial_num";

class ConcurrentFirstReads : public vxtest::DriverTest {
  protected:
    void SetUp() override {
        config.board_model = 7;
        ASSERT_EQ(load({"model_num=7"}), 0);
    }
    vxsim::SimAtecc &atecc() { return *board->atecc(); }

    // Starts both readers, samples the number of registered I2C drivers every 100 us while
    // either runs, and runs both to completion.
    void read_twice_at_once() {
        auto a = kernel().spawn("reader a", [this] { first = kernel().sysfs_read(kSerialPath); });
        auto b = kernel().spawn("reader b", [this] { second = kernel().sysfs_read(kSerialPath); });
        sample(a, b);
        ASSERT_TRUE(kernel().run_until_done(a));
        ASSERT_TRUE(kernel().run_until_done(b));
    }

    void sample(std::shared_ptr<vxsim::Process> a, std::shared_ptr<vxsim::Process> b) {
        max_drivers = std::max(max_drivers, kernel().resources().i2c_drivers);
        if (a->done() && b->done())
            return;
        kernel().schedule_in(100 * vxsim::kMicrosecond, [this, a, b] { sample(a, b); });
    }

    vxsim::SysfsResult first;
    vxsim::SysfsResult second;
    int max_drivers = 0;
};

// Both readers fail all ten attempts on a refused CRC. One after the other, the transfers
// cycle wake-up, command, answer; overlapping, two wake-ups would come in a row.
TEST_F(ConcurrentFirstReads, FailingProbesRunOneRegistrationAtATime) {
    atecc().faults.swap_crc = true;
    vxsim::Nanoseconds start = kernel().now();
    read_twice_at_once();
    EXPECT_EQ(first.rc, -19);
    EXPECT_EQ(second.rc, -19);
    EXPECT_EQ(max_drivers, 1);
    const std::vector<vxsim::I2cTransfer> &log = kernel().i2c_log();
    const int cycle[] = {1, 8, 35};
    ASSERT_EQ(log.size(), 2u * 10 * 3);
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].count, cycle[i % 3]) << "transfer " << i;
    EXPECT_GE(kernel().now() - start, 2 * 10 * 12 * vxsim::kMillisecond);
    EXPECT_EQ(kernel().resources().i2c_drivers, 0);
}

// The reader that waits finds the number its peer has just read and makes no traffic.
TEST_F(ConcurrentFirstReads, SecondReaderUsesTheNumberTheFirstRead) {
    atecc().serial = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87};
    read_twice_at_once();
    EXPECT_EQ(first.rc, 27);
    EXPECT_EQ(first.data, "0F 1E 2D 3C 4B 5A 69 78 87\n");
    EXPECT_EQ(second.rc, 27);
    EXPECT_EQ(second.data, first.data);
    EXPECT_EQ(max_drivers, 1);
    EXPECT_EQ(kernel().i2c_log().size(), 3u);
    EXPECT_EQ(atecc().wake_count(), 1);
}

} // namespace
