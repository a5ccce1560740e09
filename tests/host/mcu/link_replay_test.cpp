// A reply that is still on the wire when the exchange closes the port leaves a start edge
// latched in the interrupt controller, which replays it when the next exchange opens the
// port. The replayed edge must not become a phantom byte of the next reply.
#include <gtest/gtest.h>

#include "sim/board/sim_mcu.h"
#include "tests/host/support/driver_fixture.h"

namespace {

class LatchedEdge : public vxtest::DriverTest {
  protected:
    void SetUp() override {
        config.board_model = 7;
        ASSERT_EQ(load({"model_num=7"}), 0);
        mcu = board->mcu();
        mcu->settings().set_from_text("WH=30");
        ASSERT_EQ(read_text("watchdog/timeout"), "30\n"); // settles the line after set-up
    }
    vxsim::SimMcu *mcu = nullptr;
};

TEST_F(LatchedEdge, AReplyTailAfterCloseDoesNotCorruptTheNextExchange) {
    // An echo one byte long: the exchange sees its 8 bytes at a poll and closes while the
    // ninth is still arriving.
    mcu->faults().reply_length_delta = 1;
    mcu->faults().faulty_replies = 1;
    EXPECT_EQ(write("watchdog/timeout", "45").rc, 2);
    // The write's process ended when the exchange closed the port.
    ASSERT_GT(mcu->replies().back().end, kernel().now())
        << "the scenario needs the long reply to end after the port closed";

    kernel().run_for(20 * vxsim::kMillisecond); // the tail has ended; the line idles high
    int before = mcu->count_commands("XWH?");
    EXPECT_EQ(read_text("watchdog/timeout"), "45\n");
    EXPECT_EQ(mcu->count_commands("XWH?") - before, 1) << "the read needed a retry";
}

} // namespace
