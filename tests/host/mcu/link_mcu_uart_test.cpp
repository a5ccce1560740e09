// The simulated MCU's own serial port, driven by hand on the transmit line with no driver
// loaded: how it finds frames, what it drops, and when and how it answers.
#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/sim_mcu.h"

namespace {

using vxsim::Kernel;
using vxsim::kMillisecond;
using vxsim::Nanoseconds;

constexpr Nanoseconds kBit = 833333;

class McuUart : public ::testing::Test {
  protected:
    void SetUp() override {
        vxsim::BoardConfig config;
        config.board_model = 1;
        board = std::make_unique<vxsim::Board>(config);
        mcu = board->mcu();
        tx = board->gpio_of("soft_serial_tx");
        rx = board->gpio_of("soft_serial_rx");
    }
    void drive_at(Nanoseconds at, int level) {
        int gpio = tx;
        Kernel::instance().schedule(
            at, [gpio, level] { Kernel::instance().set_input_level(gpio, level); });
    }
    // Frames back to back from `start`; returns the end of the last stop bit.
    Nanoseconds frames(Nanoseconds start, const std::string &bytes, int stop_level = 1) {
        Nanoseconds t = start;
        for (unsigned char c : bytes) {
            drive_at(t, 0);
            for (int b = 0; b < 8; ++b)
                drive_at(t + (b + 1) * kBit, (c >> b) & 1);
            drive_at(t + 9 * kBit, stop_level);
            t += 10 * kBit;
        }
        return t;
    }
    // The bytes on the receive line, decoded at the nominal rate from each falling edge.
    std::string received_on_rx() {
        std::string out;
        const auto &h = Kernel::instance().line(rx).history;
        auto level_at = [&](Nanoseconds t) {
            int level = 0;
            for (const vxsim::Edge &e : h)
                if (e.time <= t)
                    level = e.level;
            return level;
        };
        Nanoseconds busy_until = 0;
        for (const vxsim::Edge &e : h) {
            if (e.level != 0 || e.time < busy_until || e.time == 0)
                continue;
            int byte = 0;
            for (int b = 0; b < 8; ++b)
                byte |= level_at(e.time + (b + 1) * kBit + kBit / 2) << b;
            out += static_cast<char>(byte);
            busy_until = e.time + 9 * kBit + kBit / 2;
        }
        return out;
    }
    Kernel &k() { return Kernel::instance(); }

    std::unique_ptr<vxsim::Board> board;
    vxsim::SimMcu *mcu = nullptr;
    int tx = -1;
    int rx = -1;
};

TEST_F(McuUart, ACommandRightAfterTheLineRisesIsNotFramed) {
    drive_at(kMillisecond, 1);
    frames(kMillisecond + 5 * kBit, "XSM?");
    k().run_for(100 * kMillisecond);
    EXPECT_TRUE(mcu->commands().empty()) << "the line had not idled high for a frame time";
}

TEST_F(McuUart, AfterAFrameTimeOfIdleACommandIsAnsweredAfterTheTurnaround) {
    mcu->settings().set("SM", "3");
    drive_at(kMillisecond, 1);
    const Nanoseconds start = kMillisecond + 12 * kBit;
    const Nanoseconds end = frames(start, "XSM?");
    k().run_for(100 * kMillisecond);
    ASSERT_EQ(mcu->commands().size(), 1u);
    EXPECT_EQ(mcu->commands()[0].text(), "XSM?");
    // The MCU's own bit time is 833333.3 ns: its sample points drift by a third of a
    // nanosecond per bit from the driver's grid.
    EXPECT_NEAR(mcu->commands()[0].time, end - kBit / 2, 20);
    ASSERT_EQ(mcu->replies().size(), 1u);
    EXPECT_NEAR(mcu->replies()[0].start, end - kBit / 2 + kMillisecond, 20);
    EXPECT_EQ(received_on_rx(), "XSM3");
}

TEST_F(McuUart, ABadStopBitDropsTheFrameAndABreakIsCounted) {
    drive_at(kMillisecond, 1);
    Nanoseconds t = frames(kMillisecond + 20 * kBit, "X", 0); // framing error
    drive_at(t + 2 * kBit, 1);
    t = frames(t + 20 * kBit, std::string(1, '\0'), 0); // break
    drive_at(t + 5 * kBit, 1);
    frames(t + 20 * kBit, "XSM?");
    k().run_for(200 * kMillisecond);
    EXPECT_EQ(mcu->framing_errors(), 1);
    EXPECT_EQ(mcu->breaks(), 1);
    EXPECT_EQ(mcu->received().size(), 4u);
    EXPECT_EQ(mcu->count_commands("XSM?"), 1);
}

TEST_F(McuUart, AWriteIsStoredAndEchoed) {
    drive_at(kMillisecond, 1);
    frames(kMillisecond + 12 * kBit, "XSD1x");
    k().run_for(100 * kMillisecond);
    EXPECT_EQ(mcu->settings().get("SD1"), "x");
    EXPECT_EQ(mcu->settings().writes("SD1"), 1);
    EXPECT_EQ(received_on_rx(), "XSD1x");
}

TEST_F(McuUart, AnUnknownCommandIsDroppedAndTheNextXStartsAfresh) {
    drive_at(kMillisecond, 1);
    frames(kMillisecond + 12 * kBit, "XQXSM?");
    k().run_for(100 * kMillisecond);
    EXPECT_EQ(mcu->count_commands("XSM?"), 1);
}

TEST_F(McuUart, AStalledCommandIsForgottenAfterTheGap) {
    drive_at(kMillisecond, 1);
    Nanoseconds t = frames(kMillisecond + 12 * kBit, "XW");
    frames(t + 50 * kMillisecond, "XWH?");
    k().run_for(200 * kMillisecond);
    ASSERT_EQ(mcu->commands().size(), 1u);
    EXPECT_EQ(mcu->commands()[0].text(), "XWH?");
}

// A command of three bytes, "XSD", while the settings still wait to tell SD0 from SD1.
class ThreeByteCommand : public vxsim::McuCommandHandler {
  public:
    int command_length(std::span<const uint8_t> prefix) const override {
        const std::string_view text("XSD");
        for (size_t i = 0; i < prefix.size() && i < text.size(); ++i)
            if (prefix[i] != text[i])
                return -1;
        return prefix.size() < text.size() ? 0 : 3;
    }
    std::optional<std::vector<uint8_t>> handle(std::span<const uint8_t>) override {
        return std::vector<uint8_t>{'X', 'O', 'K'};
    }
};

// The firmware acts on a command once one of its parsers knows it is complete: a parser
// still undecided (the settings, asked first) must not hold it back, since the bytes that
// would decide it never come.
TEST_F(McuUart, ACompleteCommandIsAnsweredWhileAnotherHandlerIsUndecided) {
    ThreeByteCommand three;
    mcu->add_handler(&three);
    drive_at(kMillisecond, 1);
    frames(kMillisecond + 12 * kBit, "XSD");
    k().run_for(100 * kMillisecond);
    EXPECT_EQ(mcu->count_commands("XSD"), 1);
    EXPECT_EQ(received_on_rx(), "XOK");
}

// A spike inside the reply's first data bit (0 in 'X'), ended before the bit's middle: the
// planned transmitter gives the line back the bit's level, the plain one its idle level.
class SpikedReply : public McuUart {
  protected:
    std::string received_under_spike(vxsim::McuTransmitter transmitter) {
        mcu->config().transmitter = transmitter;
        mcu->settings().set("SM", "3");
        drive_at(kMillisecond, 1);
        const Nanoseconds end = frames(kMillisecond + 12 * kBit, "XSM?");
        const Nanoseconds reply_start = end - kBit / 2 + kMillisecond;
        mcu->spike_receive_line(reply_start + kBit + 100 * vxsim::kMicrosecond,
                                50 * vxsim::kMicrosecond);
        k().run_for(100 * kMillisecond);
        return received_on_rx();
    }
};

TEST_F(SpikedReply, ThePlannedTransmitterGivesTheFrameItsLevelBack) {
    EXPECT_EQ(received_under_spike(vxsim::McuTransmitter::kPlanned), "XSM3");
}

TEST_F(SpikedReply, ThePlainTransmitterLeavesTheLineIdleAfterTheSpike) {
    EXPECT_EQ(received_under_spike(vxsim::McuTransmitter::kFrames), "YSM3");
}

TEST_F(McuUart, TheIdentityAnswerFollowsTheFirmwareVersion) {
    vxsim::McuIdentity &id = mcu->identity();
    id.config.model = 7;
    EXPECT_EQ(id.answer(), "XFW4.02.7");
    id.config.model = 12;
    EXPECT_EQ(id.answer(), "XFW4.2.12");
    id.config.model = -3;
    EXPECT_EQ(id.answer(), "XFW4.2.-3");
    ASSERT_TRUE(id.set_version("3.5"));
    EXPECT_EQ(id.answer(), "XFW3.5");
    EXPECT_FALSE(id.set_version("3.5b"));
}

TEST_F(McuUart, SettingsTakeTheToolsAssignmentsAndRefuseWhatDoesNotFit) {
    vxsim::McuSettings &s = mcu->settings();
    EXPECT_TRUE(s.set_from_text("WH=30"));
    EXPECT_EQ(s.field("WH"), "00030");
    EXPECT_FALSE(s.set_from_text("WH=123456"));
    EXPECT_FALSE(s.set_from_text("ZZ=1"));
    EXPECT_FALSE(s.set_from_text("WH"));
}

} // namespace
