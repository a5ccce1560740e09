// The command exchange against the simulated MCU: the exact-length rule, the three attempts
// and their pauses in virtual time, the log lines, the reply buffer's limit, the lock policy
// and what a failed link start gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/mcu/mcu_link.h"
#include "sim/board/sim_mcu.h"
#include "sim/kernel/kernel_impl.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::kMillisecond;
using vxsim::Nanoseconds;

struct Exchange {
    bool ok = false;
    Nanoseconds elapsed = 0;
    std::string reply; // the buffer up to its terminator's index
    int count = 0;
};

class LinkExchange : public vxtest::DriverTest {
  protected:
    // A standard board with its MCU, the model forced so the probe's only command is its read
    // of the watchdog timeout: the link's first.
    void SetUp() override {
        config.board_model = 1;
        ASSERT_EQ(load({"model_num=1"}), 0);
        mcu = board->mcu();
        probeTimeoutReads = mcu->count_commands("XWH?");
        mcu->settings().set("WH", "30");
        mcu->settings().set("SM", "2");
    }

    Exchange exchange(const std::string &cmd, int respLen, int timeoutMs = 300, bool log = false) {
        Exchange e;
        kernel().run_process("exchange", [&] {
            const Nanoseconds start = kernel().now();
            e.ok = vornalux::softUartSendAndWait(reinterpret_cast<const uint8_t *>(cmd.c_str()),
                                                 static_cast<int>(cmd.size()), respLen, timeoutMs,
                                                 log);
            e.elapsed = kernel().now() - start;
        });
        e.count = vornalux::softUartRxBuffIdx;
        e.reply.assign(reinterpret_cast<const char *>(vornalux::softUartRxBuff), e.count);
        return e;
    }
    // The link's first command meets a transmit line that has only just left its claimed low
    // level; one exchange brings it to rest at the idle level.
    void settle_line() { ASSERT_TRUE(exchange("XSM?", 4).ok); }

    // The timeout reads the MCU heard since the probe.
    int timeoutReads() { return mcu->count_commands("XWH?") - probeTimeoutReads; }

    vxsim::SimMcu *mcu = nullptr;
    int probeTimeoutReads = 0;
};

TEST_F(LinkExchange, FirstCommandAfterLinkStartIsLostAndTheSecondAttemptAnswers) {
    EXPECT_EQ(probeTimeoutReads, 1) << "the MCU heard only the second attempt";
    const std::vector<std::string> logs = log_texts();
    EXPECT_EQ(std::count(logs.begin(), logs.end(),
                         "vornalux: watchdog timeout not readable from the MCU"),
              0);
    // First attempt: 300 ms wait and 50 ms pause; the second: command, turnaround, reply and
    // the poll that sees it. The probe's exchange is the only wait between model and ready.
    Nanoseconds model = 0, ready = 0;
    for (const vxsim::LogLine &l : kernel().log()) {
        if (l.text == "vornalux: model=1")
            model = l.time;
        if (l.text == "vornalux: ready")
            ready = l.time;
    }
    EXPECT_EQ(ready - model, 350 * kMillisecond + 120 * kMillisecond);
}

TEST_F(LinkExchange, AReplyOfExactlyTheLengthSucceedsAtTheFirstPollAfterIt) {
    settle_line();
    const Exchange e = exchange("XWH?", 8);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.elapsed, 120 * kMillisecond);
    EXPECT_EQ(e.reply, "XWH00030");
    EXPECT_EQ(vornalux::softUartRxBuff[8], 0);
    EXPECT_EQ(timeoutReads(), 1);
}

struct FaultCase {
    const char *name;
    void (*apply)(vxsim::McuFaults &);
    const char *command;
    int respLen;
    Nanoseconds elapsed;  // of the whole exchange
    int lastAttemptBytes; // count left by the third attempt
};

class LinkExchangeFaults : public LinkExchange, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(LinkExchangeFaults, AWrongLengthFailsAllThreeAttempts) {
    settle_line();
    GetParam().apply(mcu->faults());
    const Exchange e = exchange(GetParam().command, GetParam().respLen);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.elapsed, GetParam().elapsed);
    EXPECT_EQ(e.count, GetParam().lastAttemptBytes);
    EXPECT_EQ(vornalux::softUartRxBuff[e.count], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LinkExchangeFaults,
    ::testing::Values(
        // Each attempt waits its full 300 ms, then pauses 50 ms.
        FaultCase{"OneByteShort", [](vxsim::McuFaults &f) { f.reply_length_delta = -1; }, "XWH?", 8,
                  3 * 350 * kMillisecond, 7},
        // The extra byte is in by the poll that would have seen 8: each attempt ends there.
        FaultCase{"OneByteLong", [](vxsim::McuFaults &f) { f.reply_length_delta = 1; }, "XWH?", 8,
                  3 * (120 + 50) * kMillisecond, 9},
        // The reply starts 285 ms after the send: its first byte is in before the close cuts
        // it off. The rest falls into the pause, while the interrupt is disabled; the
        // controller replays the latched edge at the next open, when the line is back at
        // idle, and the port does not take that for a start bit.
        FaultCase{"Late", [](vxsim::McuFaults &f) { f.late_by = 250 * kMillisecond; }, "XSM?", 4,
                  3 * 350 * kMillisecond, 1},
        FaultCase{"NoReply", [](vxsim::McuFaults &f) { f.no_reply = true; }, "XWH?", 8,
                  3 * 350 * kMillisecond, 0},
        FaultCase{"Silent", [](vxsim::McuFaults &f) { f.silent = true; }, "XWH?", 8,
                  3 * 350 * kMillisecond, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LinkExchange, ASilentMcuCostsThreeRoundedWaitsAndThreePauses) {
    settle_line();
    mcu->faults().silent = true;
    // 310 ms is waited as 16 polls of 20 ms.
    EXPECT_EQ(exchange("XWH?", 8, 310).elapsed, 3 * (320 + 50) * kMillisecond);
    EXPECT_EQ(exchange("XWH?", 8, 1).elapsed, 3 * (20 + 50) * kMillisecond);
}

TEST_F(LinkExchange, EveryAttemptSendsTheCommandOnceMore) {
    settle_line();
    mcu->faults().reply_length_delta = -1;
    exchange("XWH?", 8);
    EXPECT_EQ(timeoutReads(), 3);
}

// The port looks at a start bit in its middle: a 20 us pulse is gone by then and adds no byte.
TEST_F(LinkExchange, AGlitchBeforeTheReplyIsNoStartBitAndTheFirstAttemptSucceeds) {
    settle_line();
    mcu->faults().glitch = true;
    mcu->faults().faulty_replies = 1;
    const Exchange e = exchange("XWH?", 8);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.reply, "XWH00030");
    EXPECT_EQ(timeoutReads(), 1);
}

TEST_F(LinkExchange, TheExchangeOnlyCountsTheContentIsTheCallersToCheck) {
    settle_line();
    mcu->faults().garbage = true;
    const Exchange e = exchange("XWH?", 8);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.count, 8);
    EXPECT_NE(e.reply, "XWH00030");
}

TEST_F(LinkExchange, AReplyLongerThanTheBufferCanNeverSucceed) {
    settle_line();
    EXPECT_FALSE(exchange("XWH?", 100).ok);
    EXPECT_FALSE(exchange("XWH?", 120).ok);
}

TEST_F(LinkExchange, OneHundredTwentyBytesKeepTheFirstNinetyNine) {
    vornalux::softUartRxBuffIdx = 0;
    for (int i = 0; i < 120; ++i)
        vornalux::softUartRxCallback(static_cast<uint8_t>(i + 1));
    EXPECT_EQ(vornalux::softUartRxBuffIdx, 99);
    for (int i = 0; i < 99; ++i)
        ASSERT_EQ(vornalux::softUartRxBuff[i], i + 1);
    EXPECT_EQ(vornalux::softUartRxBuff[99], 0) << "the terminator's slot is never written";
}

TEST_F(LinkExchange, WithLogOnEachAttemptLogsItsCommandAndItsReplyAsText) {
    settle_line();
    mcu->identity().config.reply_text = std::string("XFW4\0.2.7", 9);
    const size_t before = kernel().log().size();
    EXPECT_TRUE(exchange("XFW?", 9, 300, true).ok);
    mcu->faults().silent = true;
    EXPECT_FALSE(exchange("XFW?", 9, 300, true).ok);
    std::vector<std::string> lines;
    for (size_t i = before; i < kernel().log().size(); ++i) {
        EXPECT_EQ(kernel().log()[i].level, VXK_LOG_INFO);
        lines.push_back(kernel().log()[i].text);
    }
    const std::vector<std::string> expected = {
        "vornalux: soft uart >>> XFW?", "vornalux: soft uart <<< XFW4",
        "vornalux: soft uart >>> XFW?", "vornalux: soft uart <<< ",
        "vornalux: soft uart >>> XFW?", "vornalux: soft uart <<< ",
        "vornalux: soft uart >>> XFW?", "vornalux: soft uart <<< "};
    EXPECT_EQ(lines, expected);
}

TEST_F(LinkExchange, WithoutLogAnExchangeWritesNothing) {
    settle_line();
    const size_t before = kernel().log().size();
    mcu->faults().silent = true;
    exchange("XWH?", 8);
    EXPECT_EQ(kernel().log().size(), before);
}

TEST_F(LinkExchange, AnMcuClockOffByTwoPercentStillGivesExactReplies) {
    settle_line();
    for (double error : {-0.02, 0.02}) {
        mcu->faults().clock_error = error;
        mcu->settings().set("PW", "12345");
        const Exchange e = exchange("XPW?", 8);
        EXPECT_TRUE(e.ok) << error;
        EXPECT_EQ(e.reply, "XPW12345") << error;
        const Exchange w = exchange("XPW00077", 8);
        EXPECT_TRUE(w.ok) << error;
        EXPECT_EQ(mcu->settings().get("PW"), "00077") << error;
    }
    EXPECT_EQ(mcu->framing_errors(), 0);
}

// An answer complete before the command has left makes the exchange close while its command
// is still on the wire; the cut frame is finished by the next send.
TEST_F(LinkExchange, AnEarlyAnswerCutsTheCommandShortAndTheLinkRecovers) {
    settle_line();
    mcu->faults().early_answer_after_bytes = 1;
    mcu->faults().early_reply = {'X', 'B', 'W', 'O', 'K'};
    const std::string longCommand = "X" + std::string(39, 'Q'); // 40 bytes: 334 ms on the wire
    const Exchange early = exchange(longCommand, 5, 1000);
    EXPECT_TRUE(early.ok);
    EXPECT_LT(early.elapsed, 200 * kMillisecond);
    mcu->faults() = {};
    const Exchange next = exchange("XWH?", 8);
    EXPECT_TRUE(next.ok);
    EXPECT_EQ(next.reply, "XWH00030");
}

TEST_F(LinkExchange, TheLockIsRefusedAfterTwentyTriesOfOneMillisecond) {
    auto holder = kernel().spawn("holder", [] {
        vxk_mutex_lock(&vornalux::mcuMutex);
        vxk_msleep(100);
        vxk_mutex_unlock(&vornalux::mcuMutex);
    });
    int result = 0;
    Nanoseconds waited = 0;
    kernel().run_process("taker", [&] {
        const Nanoseconds start = kernel().now();
        result = vornalux::mcuLock();
        waited = kernel().now() - start;
    });
    EXPECT_EQ(result, -VXK_EBUSY);
    EXPECT_EQ(waited, 20 * kMillisecond);
    ASSERT_TRUE(kernel().run_until_done(holder));
}

TEST_F(LinkExchange, TheLockIsTakenAsSoonAsItsHolderLetsGo) {
    auto holder = kernel().spawn("holder", [] {
        vxk_mutex_lock(&vornalux::mcuMutex);
        vxk_msleep(5);
        vxk_mutex_unlock(&vornalux::mcuMutex);
    });
    int result = -1;
    kernel().run_process("taker", [&] {
        result = vornalux::mcuLock();
        if (result == 0)
            vxk_mutex_unlock(&vornalux::mcuMutex);
    });
    EXPECT_EQ(result, 0);
    ASSERT_TRUE(kernel().run_until_done(holder));
}

// Link starts that fail part-way, through the real probe on a forced model.
class LinkStart : public vxtest::DriverTest {
  protected:
    void SetUp() override { config.board_model = 1; }
    std::string con_id(const std::string &function) {
        return "vornalux_gp" + std::to_string(vxsim::board_lines(1)[index_of(function)].gpio);
    }
    static size_t index_of(const std::string &function) {
        const auto lines = vxsim::board_lines(1);
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].function == function)
                return i;
        return 0;
    }
};

// Requested and then disabled, the start interrupt would be live for a moment in which an
// edge starts a frame before any open; requested disabled, it first runs after an open.
TEST_F(LinkStart, TheStartInterruptIsRequestedDisabledAndEnabledOnlyByAnOpen) {
    ASSERT_EQ(load({"model_num=1"}), 0);
    const int irq = vxsim::Kernel::Impl::irq_of_gpio(board->gpio_of("soft_serial_rx"));
    const vxsim::SimIrq &start = kernel().impl().irqs.at(irq);
    EXPECT_NE(start.flags & VXK_IRQF_NO_AUTOEN, 0u);
    EXPECT_EQ(start.depth, 1) << "disabled while the port is closed";
    EXPECT_EQ(read_text("watchdog/timeout"), "60\n") << "an exchange opens and closes the port";
    EXPECT_EQ(kernel().impl().irqs.at(irq).depth, 1);
    EXPECT_TRUE(kernel().violations().empty()) << kernel().violations()[0];
}

TEST_F(LinkStart, ATransmitLineThatCannotBeClaimedFailsTheStartHoldingNothing) {
    config.faults.kernel.gpio_claim.insert(con_id("soft_serial_tx"));
    EXPECT_EQ(load({"model_num=1"}), -VXK_EIO);
    EXPECT_TRUE(logged("vornalux: error initializing soft UART"));
    EXPECT_EQ(kernel().resources().lines, 0);
    EXPECT_EQ(kernel().resources().irqs, 0);
}

TEST_F(LinkStart, AFailedReceiveClaimGivesTheTransmitLineBack) {
    config.faults.kernel.gpio_claim.insert(con_id("soft_serial_rx"));
    EXPECT_EQ(load({"model_num=1"}), -VXK_EIO);
    EXPECT_FALSE(kernel().line(board->gpio_of("soft_serial_tx")).requested);
    EXPECT_EQ(kernel().resources().lines, 0);
}

TEST_F(LinkStart, AFailedPortSetUpGivesBothLinesBack) {
    config.faults.kernel.irq_request.insert("soft_uart_irq_handler");
    EXPECT_EQ(load({"model_num=1"}), -VXK_EBUSY);
    EXPECT_TRUE(logged("vornalux: error initializing soft UART"));
    EXPECT_FALSE(kernel().line(board->gpio_of("soft_serial_tx")).requested);
    EXPECT_FALSE(kernel().line(board->gpio_of("soft_serial_rx")).requested);
    EXPECT_EQ(kernel().resources().lines, 0);
}

TEST_F(LinkStart, TheFirstCommandLeavesAtLeastFiftyMillisecondsAfterTheClaims) {
    config.board_model = 7;
    ASSERT_EQ(load(), 0);
    Nanoseconds claimed = -1;
    for (const vxsim::LogLine &l : kernel().log())
        if (l.text.rfind("vornalux: RPi model:", 0) == 0)
            claimed = l.time; // the candidate's lines are claimed right after this line
    ASSERT_GE(claimed, 0);
    const auto &history = kernel().line(board->gpio_of("soft_serial_tx")).history;
    Nanoseconds firstEdge = -1;
    for (const vxsim::Edge &e : history)
        if (e.time > 0) {
            firstEdge = e.time;
            break;
        }
    // 'X' first changes the line at its bit 3, five bit times after the send.
    EXPECT_GE(firstEdge - 5 * 833333, claimed + 50 * kMillisecond);
}

} // namespace
