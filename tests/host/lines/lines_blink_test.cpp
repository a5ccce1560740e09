// Blink files: the pulse trains a text produces, seen on the line's level history.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::kMillisecond;
using vxsim::Nanoseconds;

constexpr int kLedGpio = 16; // on the model 7 board

// (time since the write began, level) for every change of the line.
using Trace = std::vector<std::pair<Nanoseconds, int>>;

Trace pulses(long onMs, long pauseMs, long count) {
    Trace t;
    for (long i = 0; i < count; ++i) {
        Nanoseconds start = i * (onMs + pauseMs) * kMillisecond;
        t.push_back({start, 1});
        t.push_back({start + onMs * kMillisecond, 0});
    }
    return t;
}

class BlinkFile : public vxtest::DriverTest {
  protected:
    void SetUp() override {
        config.board_model = 7;
        ASSERT_EQ(load({"model_num=7"}), 0);
    }
    // Writes text to led/blink; returns its result and records the trace and duration.
    long blink(const std::string &text) {
        Nanoseconds start = kernel().now();
        size_t seen = kernel().line(kLedGpio).history.size();
        long rc = write("led/blink", text).rc;
        duration = kernel().now() - start;
        trace.clear();
        const auto &history = kernel().line(kLedGpio).history;
        for (size_t i = seen; i < history.size(); ++i)
            trace.push_back({history[i].time - start, history[i].level});
        return rc;
    }
    Trace trace;
    Nanoseconds duration = 0;
};

struct BlinkCase {
    const char *text;
    long rc;
    Trace expected;
};

TEST_F(BlinkFile, TextGivesItsPulseTrain) {
    const std::vector<BlinkCase> cases = {
        {"100", 3, pulses(100, 0, 1)},
        {"100 200 3", 9, pulses(100, 200, 3)},
        {"100,200,3", 9, pulses(100, 200, 3)},
        {"100 200 3\n", 10, pulses(100, 200, 3)},
        {"100 200", 7, pulses(100, 200, 1)},
        // one separator is skipped: the pause reads from the second space as 0, and the
        // count is then 200
        {"100  200 3", 10, pulses(100, 0, 200)},
        {"0 100 5", 7, {}},
        {"-5", 2, {}},
        {"abc", 3, {}},
        {"100 200 0", 9, pulses(100, 200, 1)},
        {"100 200 -3", 10, pulses(100, 200, 1)},
        {"100 -1", 6, pulses(100, 0, 1)}, // a single pulse never sleeps the pause
    };
    for (const BlinkCase &c : cases) {
        EXPECT_EQ(blink(c.text), c.rc) << "'" << c.text << "'";
        EXPECT_EQ(trace, c.expected) << "'" << c.text << "'";
        Nanoseconds end = c.expected.empty() ? 0 : c.expected.back().first;
        EXPECT_EQ(duration, end) << "the write returns when the last pulse ends";
    }
}

// A write holds the writer for the whole train; more than five minutes is refused, and so is
// a number too large to read.
TEST_F(BlinkFile, TrainsLongerThanFiveMinutesOrWithANegativePauseAreRefused) {
    const std::vector<BlinkCase> cases = {
        {"60000 60000 3", 13, pulses(60000, 60000, 3)}, // exactly 300 s
        {"300000", 6, pulses(300000, 0, 1)},
        {"60000 60001 3", -VXK_EINVAL, {}},
        {"300001", -VXK_EINVAL, {}},
        {"1 0 300001", -VXK_EINVAL, {}},
        {"100 -1 2", -VXK_EINVAL, {}},
        {"100 4294967295 2", -VXK_EINVAL, {}},
        {"1 1 150001", -VXK_EINVAL, {}},
        // Beyond 64 bits: 2^64 + 100, + 2, + 200 would wrap to a train within the bounds.
        {"18446744073709551716", -VXK_EINVAL, {}},
        {"-18446744073709551716", -VXK_EINVAL, {}},
        {"100 0 18446744073709551618", -VXK_EINVAL, {}},
        {"100 18446744073709551816 2", -VXK_EINVAL, {}},
        {"9223372036854775807", -VXK_EINVAL, {}}, // the largest that fits, and out of bounds
    };
    for (const BlinkCase &c : cases) {
        EXPECT_EQ(blink(c.text), c.rc) << "'" << c.text << "'";
        EXPECT_EQ(trace, c.expected) << "'" << c.text << "'";
    }
}

TEST_F(BlinkFile, BlinkAlwaysEndsLow) {
    ASSERT_EQ(write("led/status", "1").rc, 1);
    EXPECT_EQ(blink("50"), 2);
    EXPECT_EQ(trace, (Trace{{50 * kMillisecond, 0}}));
    EXPECT_EQ(read_text("led/status"), "0\n");
}

class BeepFile : public vxtest::DriverTest {};

TEST_F(BeepFile, BeepPulsesTheBuzzer) {
    config.board_model = 1;
    ASSERT_EQ(load({"model_num=1"}), 0);
    Nanoseconds start = kernel().now();
    ASSERT_EQ(write("buzzer/beep", "20 30 2").rc, 7);
    std::vector<vxsim::Edge> after;
    for (const vxsim::Edge &e : board->line("buzzer").history)
        if (e.time >= start)
            after.push_back(e);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[1].time - after[0].time, 20 * kMillisecond);
    EXPECT_EQ(after[2].time - after[1].time, 30 * kMillisecond);
    EXPECT_EQ(after[3].level, 0);
    EXPECT_EQ(read_text("buzzer/status"), "0\n");
}

} // namespace
