// The soft serial port on the simulated lines, in virtual time: the frames it writes, the
// frames it samples, and what a close in mid-frame does in each direction. The port is set up
// by the real probe (a forced model, no MCU on the board); the test then drives the port's
// operations and the receive line itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/softuart/soft_uart.h"
#include "driver/softuart/frame_bits.h"
#include "driver/softuart/soft_uart_internal.h"
#include "tests/host/support/driver_fixture.h"

namespace vxsim {
bool operator==(const Edge &a, const Edge &b) {
    return a.time == b.time && a.level == b.level;
}
void PrintTo(const Edge &e, std::ostream *os) {
    *os << "{" << e.time << " ns, " << e.level << "}";
}
} // namespace vxsim

namespace {

using vxsim::Kernel;
using vxsim::Nanoseconds;

constexpr Nanoseconds kPeriod = 833333;
constexpr Nanoseconds kHalf = 416666;

struct Delivery {
    Nanoseconds time;
    uint8_t byte;
};
std::vector<Delivery> deliveries;
void recordDelivery(uint8_t byte) {
    deliveries.push_back({Kernel::instance().now(), byte});
}

class SoftUartWire : public vxtest::DriverTest {
  protected:
    void SetUp() override {
        config.board_model = 1;
        config.with_mcu = false;
        ASSERT_EQ(load({"model_num=1"}), 0);
        tx = board->gpio_of("soft_serial_tx");
        rx = board->gpio_of("soft_serial_rx");
        deliveries.clear();
    }

    void process(std::function<void()> body) { kernel().run_process("test", std::move(body)); }
    void open() {
        process([] { vornalux::raspberry_soft_uart_open(); });
    }
    void close() {
        process([] { vornalux::raspberry_soft_uart_close(); });
    }
    // Sends now; returns the time of the call.
    Nanoseconds send(const std::string &bytes, int *queued = nullptr) {
        Nanoseconds at = 0;
        process([&] {
            at = kernel().now();
            int n = vornalux::raspberry_soft_uart_send_string(
                reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(bytes.size()));
            if (queued)
                *queued = n;
        });
        return at;
    }
    int level_at(int gpio, Nanoseconds time) {
        int level = 0;
        for (const vxsim::Edge &e : kernel().line(gpio).history)
            if (e.time <= time)
                level = e.level;
        return level;
    }
    std::vector<vxsim::Edge> edges_after(int gpio, Nanoseconds from) {
        std::vector<vxsim::Edge> out;
        for (const vxsim::Edge &e : kernel().line(gpio).history)
            if (e.time > from)
                out.push_back({e.time - from, e.level});
        return out;
    }
    // Levels in the middle of the bit times k = first .. first + count - 1 after `origin`.
    std::vector<int> bits(Nanoseconds origin, int first, int count) {
        std::vector<int> out;
        for (int k = first; k < first + count; ++k)
            out.push_back(level_at(tx, origin + k * kPeriod + kHalf));
        return out;
    }
    // The board side of the receive line: a frame starting at `start`, on the driver's grid.
    void drive_frame(Nanoseconds start, uint8_t byte, int stop_level = 1) {
        std::vector<int> levels = {0};
        for (int b = 0; b < 8; ++b)
            levels.push_back((byte >> b) & 1);
        levels.push_back(stop_level);
        for (size_t k = 0; k < levels.size(); ++k)
            drive_at(start + static_cast<Nanoseconds>(k) * kPeriod, levels[k]);
        if (stop_level == 0)
            drive_at(start + 12 * kPeriod, 1);
    }
    void drive_at(Nanoseconds at, int level) {
        int gpio = rx;
        kernel().schedule(at, [gpio, level] { Kernel::instance().set_input_level(gpio, level); });
    }
    // One byte sent and finished so that the line rests at 1.
    void idle_high() {
        send("\xff");
        kernel().run_for(12 * kPeriod);
    }

    int tx = -1;
    int rx = -1;
};

TEST_F(SoftUartWire, RateOf1200GivesItsBitTimes) {
    EXPECT_EQ(vornalux::period, 833333);
    EXPECT_EQ(vornalux::half_period, 416666);
}

TEST_F(SoftUartWire, RatesOfZeroOrBelowAreRefusedAndKeepTheTiming) {
    for (int rate : {0, -1, -1200}) {
        EXPECT_EQ(vornalux::raspberry_soft_uart_set_baudrate(rate), 0);
        EXPECT_EQ(vornalux::period, 833333);
        EXPECT_EQ(vornalux::half_period, 416666);
    }
}

// The port's first send is the probe's read of the watchdog timeout, right after the model
// is resolved; its claimed low level lasts until then.
TEST_F(SoftUartWire, TransmitLineStaysLowAfterSetUpUntilTheFirstStopBit) {
    EXPECT_TRUE(kernel().line(tx).output);
    Nanoseconds resolved = -1;
    for (const vxsim::LogLine &l : kernel().log())
        if (l.text == "vornalux: model=1")
            resolved = l.time;
    const std::vector<vxsim::Edge> &history = kernel().line(tx).history;
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[0].level, 0);
    // The first edge of the port's life is the rise of bit 3 of 'X'; the start bit makes none.
    EXPECT_EQ(history[1], (vxsim::Edge{resolved + 5 * kPeriod, 1}));
}

// A broken rule of the port's is a warning and a failed call, never a continuation: the
// bytes are not queued and the transmitter does not start.
TEST_F(SoftUartWire, ASendOnAClosedPortWarnsAndSendsNothing) {
    int queued = -1;
    const Nanoseconds at = send("X", &queued);
    kernel().run_for(20 * kPeriod);
    EXPECT_EQ(queued, 0);
    EXPECT_TRUE(edges_after(tx, at).empty());
    const std::vector<std::string> warnings = kernel().take_violations();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("port_open"), std::string::npos) << warnings[0];
}

TEST_F(SoftUartWire, ASendOfNothingRunsOneExpiryAndLeavesTheLineAlone) {
    open();
    idle_high();
    const size_t before = kernel().line(tx).history.size();
    send("");
    EXPECT_TRUE(vxk_hrtimer_active(&vornalux::timer_tx));
    kernel().run_for(kPeriod);
    EXPECT_FALSE(vxk_hrtimer_active(&vornalux::timer_tx));
    EXPECT_EQ(kernel().line(tx).history.size(), before);
    close();
}

TEST_F(SoftUartWire, ThreeHundredBytesQueueTwoHundredFiftySixAndSendThem) {
    open();
    idle_high();
    int queued = 0;
    const Nanoseconds sent = send(std::string(300, '\x0f'), &queued);
    EXPECT_EQ(queued, 256);
    kernel().run_for(2600 * kPeriod);
    // 0x0f falls once per frame, at its bit 4.
    int falls = 0;
    for (const vxsim::Edge &e : edges_after(tx, sent))
        falls += e.level == 0 ? 1 : 0;
    EXPECT_EQ(falls, 2 * 256);
    EXPECT_EQ(edges_after(tx, sent).back(), (vxsim::Edge{2560 * kPeriod, 1}));
    close();
}

TEST_F(SoftUartWire, ASendWhileTheTransmitterRunsJoinsTheSameGridWithNoGap) {
    open();
    idle_high();
    const Nanoseconds sent = send("X");
    kernel().run_for(3 * vxsim::kMillisecond); // bit 2 of 'X' is on the wire
    send("Z");
    kernel().run_for(25 * kPeriod);
    const std::vector<int> zFrame = {0, 0, 1, 0, 1, 1, 0, 1, 0, 1};
    EXPECT_EQ(bits(sent, 11, 10), zFrame);
    EXPECT_EQ(edges_after(tx, sent)[6], (vxsim::Edge{11 * kPeriod, 0}));
    close();
}

TEST_F(SoftUartWire, CloseInMidFrameKeepsTheByteAndTheNextSendFinishesItFirst) {
    open();
    idle_high();
    const Nanoseconds sent = send("XY");
    kernel().run_until(sent + 6 * kPeriod + kHalf); // start and bits 0 to 4 of 'X' written
    close();
    kernel().run_for(50 * vxsim::kMillisecond);
    EXPECT_EQ(kernel().line(tx).level, 1) << "the line keeps the last bit written";
    open();
    const Nanoseconds again = send("Z");
    kernel().run_for(30 * kPeriod);
    // Bits 5, 6, 7 and the stop bit of 'X', then 'Z'; the queued 'Y' was dropped by open.
    const std::vector<int> expected = {0, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1};
    EXPECT_EQ(bits(again, 1, 15), expected);
    close();
}

TEST_F(SoftUartWire, AByteIsDeliveredNineAndAHalfBitTimesAfterItsFallingEdge) {
    vornalux::raspberry_soft_uart_set_rx_callback(recordDelivery);
    open();
    const Nanoseconds start = kernel().now() + vxsim::kMillisecond;
    drive_frame(start, 0x81);
    kernel().run_for(20 * vxsim::kMillisecond);
    close();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].byte, 0x81) << "the first data bit sampled becomes bit 0";
    EXPECT_EQ(deliveries[0].time, start + kHalf + 9 * kPeriod);
}

// A stop bit at 0 is a framing error: the byte is dropped, and the next frame after the line
// is back at idle comes through.
TEST_F(SoftUartWire, AFrameWithAZeroStopBitIsDropped) {
    vornalux::raspberry_soft_uart_set_rx_callback(recordDelivery);
    open();
    const Nanoseconds start = kernel().now() + vxsim::kMillisecond;
    drive_frame(start, 0x3C, 0);
    drive_at(start + 10 * kPeriod, 1);
    drive_frame(start + 12 * kPeriod, 0x5A);
    kernel().run_for(30 * vxsim::kMillisecond);
    close();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].byte, 0x5A);
}

// The start bit is looked at in its middle: a low pulse shorter than half a bit is no start
// bit, and the frame that follows it is received from its own edge.
TEST_F(SoftUartWire, ALowPulseThatIsGoneByTheStartSampleIsNoFrame) {
    vornalux::raspberry_soft_uart_set_rx_callback(recordDelivery);
    open();
    const Nanoseconds glitch = kernel().now() + vxsim::kMillisecond;
    drive_at(glitch, 0);
    drive_at(glitch + 100 * vxsim::kMicrosecond, 1);
    const Nanoseconds start = glitch + kPeriod;
    drive_frame(start, 0x6B);
    kernel().run_for(30 * vxsim::kMillisecond);
    close();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].byte, 0x6B);
}

TEST_F(SoftUartWire, ASecondEdgeInTheFirstHalfBitRearmsTheSampling) {
    vornalux::raspberry_soft_uart_set_rx_callback(recordDelivery);
    open();
    const Nanoseconds glitch = kernel().now() + vxsim::kMillisecond;
    drive_at(glitch, 0);
    drive_at(glitch + 50 * vxsim::kMicrosecond, 1);
    const Nanoseconds start = glitch + 300 * vxsim::kMicrosecond;
    drive_frame(start, 0xA6);
    kernel().run_for(20 * vxsim::kMillisecond);
    close();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].byte, 0xA6);
    EXPECT_EQ(deliveries[0].time, start + kHalf + 9 * kPeriod);
}

// A frame whose stop sample runs late may have let a start edge go by: the receiver then
// waits for eleven samples in a row that find the line idle and are taken on time. A late
// sample is not an idle one, nor is one that finds the line low; either starts the count
// again. The frame's own samples are expiries 1 to 10, the wait's follow on the bit grid.
struct ResyncCase {
    const char *name;
    int lateExpiry;    // besides the stop sample's (10); 0 for none
    int lowWaitSample; // the wait's sample (1 for the first) that finds the line low; 0 for none
    int expiries;      // of the receive timer, until the wait ends
};

class SoftUartResync : public SoftUartWire, public ::testing::WithParamInterface<ResyncCase> {};

TEST_P(SoftUartResync, TheWaitEndsAfterElevenIdleSamplesInARow) {
    const ResyncCase &c = GetParam();
    vornalux::raspberry_soft_uart_set_rx_callback(recordDelivery);
    open();
    const Nanoseconds start = kernel().now() + 2 * vxsim::kMillisecond;
    drive_at(start - vxsim::kMillisecond, 1);
    drive_frame(start, 0x55);
    if (c.lowWaitSample > 0) {
        // The wait's samples lie on the frame's grid, from one bit time after its stop sample.
        const Nanoseconds sample = start + kHalf + (9 + c.lowWaitSample) * kPeriod;
        drive_at(sample - kPeriod / 4, 0);
        drive_at(sample + kPeriod / 4, 1);
    }
    int expiries = 0;
    kernel().faults.timer_lateness = [&](const vxk_hrtimer *timer) -> Nanoseconds {
        if (timer != &vornalux::timer_rx)
            return 0;
        ++expiries;
        return expiries == 10 || expiries == c.lateExpiry ? 6 * kPeriod / 10 : 0;
    };
    kernel().run_for(40 * kPeriod);
    kernel().faults.timer_lateness = nullptr;
    EXPECT_EQ(expiries, c.expiries);
    EXPECT_EQ(vornalux::rx_bit_index, vornalux::kFrameIdle);
    EXPECT_TRUE(deliveries.empty()) << "a late frame is no byte";
    close();
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SoftUartResync,
    ::testing::Values(ResyncCase{"OnAnIdleLine", 0, 0, 21},
                      ResyncCase{"WithALateThirdSample", 13, 0, 24},
                      ResyncCase{"WithALowThirdSample", 0, 3, 24}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SoftUartWire, CloseInMidFrameDropsTheReceivedFrame) {
    vornalux::raspberry_soft_uart_set_rx_callback(recordDelivery);
    open();
    const Nanoseconds start = kernel().now() + vxsim::kMillisecond;
    drive_frame(start, 0x00);
    kernel().run_until(start + 4 * kPeriod);
    close();
    kernel().run_for(20 * vxsim::kMillisecond);
    open();
    drive_frame(kernel().now() + vxsim::kMillisecond, 0x4B);
    kernel().run_for(20 * vxsim::kMillisecond);
    close();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].byte, 0x4B);
}

TEST_F(SoftUartWire, NothingIsReceivedWhileThePortIsClosed) {
    vornalux::raspberry_soft_uart_set_rx_callback(recordDelivery);
    drive_frame(kernel().now() + vxsim::kMillisecond, 0x11);
    kernel().run_for(20 * vxsim::kMillisecond);
    EXPECT_TRUE(deliveries.empty());
}

TEST_F(SoftUartWire, RemovalLeavesTheTransmitLineLowAndReleasesBothLines) {
    open();
    idle_high();
    close();
    ASSERT_EQ(kernel().line(tx).level, 1);
    unload();
    EXPECT_EQ(kernel().line(tx).level, 0);
    EXPECT_FALSE(kernel().line(tx).requested);
    EXPECT_FALSE(kernel().line(rx).requested);
}

} // namespace

// ---- late bit timers ----

namespace {

// The n-th arming of `timer` from now on (1: the next) fires `late` after its expiry time.
void lateArming(const vxk_hrtimer *timer, int n, Nanoseconds late) {
    auto armings = std::make_shared<int>(0);
    Kernel::instance().faults.timer_lateness = [=](const vxk_hrtimer *t) -> Nanoseconds {
        return t == timer && ++*armings == n ? late : 0;
    };
}

std::vector<int> frameLevels(const std::string &bytes) {
    std::vector<int> levels;
    for (unsigned char c : bytes) {
        levels.push_back(0);
        for (int b = 0; b < 8; ++b)
            levels.push_back((c >> b) & 1);
        levels.push_back(1);
    }
    return levels;
}

struct TxLateCase {
    const char *name;
    int expiry; // 1: the first start bit; 10: the first stop bit; 11: the second start bit
    Nanoseconds late;
    bool abandoned;
    bool inFrame; // the expiry came after a start bit: the cut-off frame must end in a 0
};

class SoftUartTxLate : public SoftUartWire, public ::testing::WithParamInterface<TxLateCase> {};

// Below half a bit every bit still covers the receiver's sample point in its middle; from half
// a bit on the expiry gives the command up. Between frames the line stays idle; inside a frame
// it is held at 0 for a frame time, so the cut-off byte has a 0 for its stop bit and a
// receiver drops it instead of taking the bits not sent for 1s; then the line goes idle.
TEST_P(SoftUartTxLate, AnExpiryHalfABitLateGivesTheCommandUp) {
    const TxLateCase c = GetParam();
    open();
    idle_high();
    const int lateBefore = vornalux::raspberry_soft_uart_get_late_timers();
    lateArming(&vornalux::timer_tx, c.expiry, c.late);
    const Nanoseconds sent = send("XZ");
    kernel().run_for(25 * kPeriod);
    const std::vector<int> wanted = frameLevels("XZ");
    const std::vector<int> seen = bits(sent, 1, 20);
    if (!c.abandoned) {
        EXPECT_EQ(seen, wanted);
        EXPECT_EQ(vornalux::raspberry_soft_uart_get_late_timers(), lateBefore);
    } else {
        const Nanoseconds givenUp = sent + c.expiry * kPeriod + c.late;
        EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + c.expiry - 1),
                  std::vector<int>(wanted.begin(), wanted.begin() + c.expiry - 1));
        if (c.inFrame) {
            const Nanoseconds holdEnd = sent + (c.expiry + 10) * kPeriod;
            EXPECT_EQ(level_at(tx, givenUp), 0);
            EXPECT_EQ(edges_after(tx, givenUp), (std::vector<vxsim::Edge>{{holdEnd - givenUp, 1}}))
                << "held at 0 to the end of a frame time, then idle, and nothing more is sent";
        } else {
            EXPECT_EQ(level_at(tx, givenUp), 1);
            EXPECT_TRUE(edges_after(tx, givenUp).empty()) << "nothing more is sent";
        }
        EXPECT_EQ(vornalux::raspberry_soft_uart_get_tx_queue_size(), 0);
        EXPECT_EQ(vornalux::raspberry_soft_uart_get_late_timers(), lateBefore + 1);
    }
    close();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoftUartTxLate,
    ::testing::Values(TxLateCase{"DataBitJustUnderHalf", 4, kHalf - 1, false, false},
                      TxLateCase{"DataBitAtHalf", 4, kHalf, true, true},
                      TxLateCase{"DataBitBitAndAHalf", 4, kPeriod + kHalf, true, true},
                      TxLateCase{"FirstStartBit", 1, kHalf, true, false},
                      TxLateCase{"StopBit", 10, kPeriod, true, true},
                      TxLateCase{"SecondStartBit", 11, kHalf + 1000, true, false},
                      TxLateCase{"SecondStopBitJustUnderHalf", 20, kHalf - 1, false, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct RxLateCase {
    const char *name;
    int arming; // of the receive timer: 1 the first frame's start sample, 11 the second's
    Nanoseconds late;
    std::vector<uint8_t> delivered;
};

class SoftUartRxLate : public SoftUartWire, public ::testing::WithParamInterface<RxLateCase> {};

// Three frames back to back: a sample taken half a bit or more late drops its frame and only
// that one; the frames after it are received from their own start edges.
TEST_P(SoftUartRxLate, ASampleHalfABitLateDropsItsFrameOnly) {
    const RxLateCase c = GetParam();
    vornalux::raspberry_soft_uart_set_rx_callback(recordDelivery);
    open();
    const int lateBefore = vornalux::raspberry_soft_uart_get_late_timers();
    lateArming(&vornalux::timer_rx, c.arming, c.late);
    const Nanoseconds start = kernel().now() + vxsim::kMillisecond;
    const std::vector<uint8_t> bytes = {0x4B, 0x30, 0xA5};
    for (size_t j = 0; j < bytes.size(); ++j)
        drive_frame(start + static_cast<Nanoseconds>(10 * j) * kPeriod, bytes[j]);
    kernel().run_for(40 * vxsim::kMillisecond);
    close();
    std::vector<uint8_t> got;
    for (const Delivery &d : deliveries)
        got.push_back(d.byte);
    EXPECT_EQ(got, c.delivered);
    EXPECT_EQ(vornalux::raspberry_soft_uart_get_late_timers() > lateBefore,
              c.delivered.size() < bytes.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoftUartRxLate,
    ::testing::Values(
        RxLateCase{"DataSampleJustUnderHalf", 14, kHalf - 1, {0x4B, 0x30, 0xA5}},
        RxLateCase{"DataSampleAtHalf", 14, kHalf, {0x4B, 0xA5}},
        RxLateCase{"DataSampleBitAndAHalf", 14, kPeriod + kHalf, {0x4B, 0xA5}},
        RxLateCase{"StartSampleAtHalf", 11, kHalf, {0x4B, 0xA5}},
        RxLateCase{"LastDataSampleTwoBitsEndsTheFrameLate", 18, 2 * kPeriod, {0x4B}},
        RxLateCase{"LastFrameStopSampleAtHalf", 30, kHalf, {0x4B, 0x30}},
        // The next start edge went by during the late stop sample: no edge
        // inside the frames that follow may start one, so none comes through.
        RxLateCase{"StopSampleThreeQuartersLateWaitsForAnIdleLine", 10, kHalf + kPeriod / 4, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The start edge's interrupt may run on another processor just as the start sample's expiry
// begins: the edge arms the timer again for itself, and the expiry that was already running
// must then leave the timer alone (moving an armed timer's expiry is kernel misuse).
TEST_F(SoftUartWire, AStartEdgeAsTheStartSampleBeginsLeavesTheTimerToTheEdge) {
    vornalux::raspberry_soft_uart_set_rx_callback(recordDelivery);
    open();
    bool raced = false;
    kernel().faults.timer_callback_entry = [&](const vxk_hrtimer *t) {
        if (t != &vornalux::timer_rx || raced)
            return;
        raced = true;
        vornalux::handle_rx_start(0, nullptr);
    };
    const Nanoseconds start = kernel().now() + vxsim::kMillisecond;
    drive_frame(start, 0x4B);
    kernel().run_for(20 * vxsim::kMillisecond);
    kernel().faults.timer_callback_entry = nullptr;
    ASSERT_TRUE(raced);
    EXPECT_TRUE(kernel().violations().empty());
    // The port goes on receiving.
    deliveries.clear();
    const Nanoseconds next = kernel().now() + vxsim::kMillisecond;
    drive_frame(next, 0x5A);
    kernel().run_for(20 * vxsim::kMillisecond);
    close();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].byte, 0x5A);
}

} // namespace
