// The button's debouncer seen through its files, in virtual time from the moment of its claim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/board_model.h"
#include "driver/lines/gpio_bean.h"
#include "driver/lines/line_attrs.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::kMillisecond;
using vxsim::Nanoseconds;

const char *const kDebPath = "class/vornalux/button/status_deb";

class ButtonDebounce : public vxtest::DriverTest {
  protected:
    void SetUp() override {
        config.board_model = 4;
        ASSERT_EQ(load({"model_num=4"}), 0);
        // The lines are claimed in the same instant "ready" is logged.
        for (const vxsim::LogLine &l : kernel().log())
            if (l.text == "vornalux: ready")
                claimed_ = l.time;
    }
    // Runs the board up to `ms` milliseconds after the claim.
    void at(double ms) {
        kernel().run_until(claimed_ + static_cast<Nanoseconds>(ms * kMillisecond));
    }
    void setButtonAt(double ms, int level) {
        at(ms);
        board->set_input("button", level);
    }
    std::string deb() { return read_text("button/status_deb"); }
    std::string onCommits() { return read_text("button/status_deb_cnt"); }
    std::string offCommits() {
        char page[VXK_PAGE_SIZE] = {};
        long rc = vornalux::devAttrGpioDebOffCnt_show(vornalux::pButtonDevice,
                                                      &vornalux::devAttrButtonStatusDebCnt, page);
        return rc < 0 ? "error" : std::string(page, static_cast<size_t>(rc));
    }
    uint64_t notifications() { return kernel().notify_count(kDebPath); }

    Nanoseconds claimed_ = 0;
};

TEST_F(ButtonDebounce, StableZeroIsCommittedAfterFiftyMsWithoutAnyEdge) {
    at(49.999);
    EXPECT_EQ(deb(), "-1\n");
    at(50);
    EXPECT_EQ(deb(), "0\n");
    EXPECT_EQ(onCommits(), "0\n");
    EXPECT_EQ(offCommits(), "1\n");
}

TEST_F(ButtonDebounce, LevelThatReturnsWithinTheMinimumTimeCommitsNothing) {
    at(60);
    EXPECT_EQ(deb(), "0\n"); // also makes the file's node known
    setButtonAt(100, 1);
    setButtonAt(149, 0);
    at(400);
    EXPECT_EQ(deb(), "0\n");
    EXPECT_EQ(onCommits(), "0\n");
    EXPECT_EQ(offCommits(), "1\n");
    EXPECT_EQ(notifications(), 0u);
}

TEST_F(ButtonDebounce, BouncingContactIsCommittedOnceItHasSettled) {
    at(60);
    deb();
    board->bounce("button", 1, 5, 2 * kMillisecond); // last edge 20 ms from now
    at(60 + 20 + 49.999);
    EXPECT_EQ(deb(), "0\n");
    EXPECT_EQ(read_text("button/status"), "1\n") << "the raw file shows the level at once";
    at(60 + 20 + 50);
    EXPECT_EQ(deb(), "1\n");
    EXPECT_EQ(onCommits(), "1\n");
    EXPECT_EQ(notifications(), 1u);
}

TEST_F(ButtonDebounce, RawStatusFollowsEveryBounceWhileDebouncedValueDoesNot) {
    at(60);
    board->bounce("button", 1, 3, 2 * kMillisecond);
    std::vector<std::string> raw, debounced;
    for (int i = 0; i <= 6; ++i) {
        at(60 + 2 * i + 1);
        raw.push_back(read_text("button/status"));
        debounced.push_back(deb());
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"1\n", "0\n", "1\n", "0\n", "1\n", "0\n", "1\n"}));
    EXPECT_EQ(debounced, std::vector<std::string>(7, "0\n"));
}

TEST_F(ButtonDebounce, AsymmetricTimesCommitAShortRiseButNotAShortFall) {
    at(60);
    ASSERT_EQ(write("button/status_deb_ms", "20").rc, 2); // on 20 ms, off stays 50 ms
    at(60 + 50);
    EXPECT_EQ(deb(), "0\n");
    setButtonAt(200, 1);
    setButtonAt(230, 0); // the rise was held 30 ms
    EXPECT_EQ(deb(), "1\n");
    setButtonAt(260, 1); // the fall was held 30 ms
    at(600);
    EXPECT_EQ(deb(), "1\n");
    EXPECT_EQ(onCommits(), "1\n");
    EXPECT_EQ(offCommits(), "1\n");
}

TEST_F(ButtonDebounce, FirstCommitAfterAMinimumTimeWriteIsCountedEvenIfUnchanged) {
    setButtonAt(0, 1);
    at(50);
    EXPECT_EQ(deb(), "1\n");
    EXPECT_EQ(onCommits(), "1\n");
    at(100);
    ASSERT_EQ(write("button/status_deb_ms", "20").rc, 2);
    EXPECT_EQ(deb(), "-1\n");
    EXPECT_EQ(onCommits(), "0\n");
    EXPECT_EQ(offCommits(), "0\n");
    at(119.999);
    EXPECT_EQ(deb(), "-1\n");
    at(120);
    EXPECT_EQ(deb(), "1\n");
    EXPECT_EQ(onCommits(), "1\n");
}

TEST_F(ButtonDebounce, CommitsAlternateAndAreCounted) {
    for (int i = 1; i <= 6; ++i)
        setButtonAt(100 * i, i % 2);
    at(700);
    EXPECT_EQ(onCommits(), "3\n");
    EXPECT_EQ(offCommits(), "4\n") << "the first 0 at 50 ms and three falls";
    EXPECT_EQ(deb(), "0\n");
}

TEST_F(ButtonDebounce, NoNotificationUntilTheDebouncedFileWasRead) {
    setButtonAt(100, 1);
    setButtonAt(200, 0);
    at(300);
    EXPECT_EQ(offCommits(), "2\n");
    EXPECT_EQ(notifications(), 0u);
    EXPECT_EQ(deb(), "0\n");
    setButtonAt(400, 1);
    at(450);
    EXPECT_EQ(notifications(), 1u);
    setButtonAt(500, 0);
    at(550);
    EXPECT_EQ(notifications(), 2u);
    deb(); // a second read takes no second reference
    EXPECT_EQ(kernel().resources().node_refs, 1);
}

TEST_F(ButtonDebounce, ZeroMinimumTimeCommitsARiseAtOnce) {
    at(60);
    ASSERT_EQ(write("button/status_deb_ms", "0").rc, 1);
    EXPECT_EQ(read_text("button/status_deb_ms"), "0\n");
    at(110);
    EXPECT_EQ(deb(), "0\n");
    setButtonAt(200, 1);
    at(200);
    EXPECT_EQ(deb(), "1\n");
}

struct MsCase {
    const char *text;
    long rc;          // the write's result
    const char *back; // what the file reads afterwards
};

TEST_F(ButtonDebounce, MinimumTimeFileAcceptsOnlyWhole32BitNumbers) {
    const std::vector<MsCase> cases = {
        {"20", 2, "20\n"},
        {"20\n", 3, "20\n"},
        {"-5", -VXK_EINVAL, "20\n"},
        {"1.5", -VXK_EINVAL, "20\n"},
        {"abc", -VXK_EINVAL, "20\n"},
        {"4294967296", -VXK_ERANGE, "20\n"},
        // kept in 64 bits: neither wrapped nor clamped
        {"4294967295", 10, "4294967295\n"},
        {"0", 1, "0\n"},
    };
    EXPECT_EQ(read_text("button/status_deb_ms"), "50\n");
    for (const MsCase &c : cases) {
        EXPECT_EQ(write("button/status_deb_ms", c.text).rc, c.rc) << c.text;
        EXPECT_EQ(read_text("button/status_deb_ms"), c.back) << c.text;
    }
}

TEST_F(ButtonDebounce, RejectedMinimumTimeChangesNothing) {
    at(60);
    EXPECT_EQ(write("button/status_deb_ms", "abc").rc, -VXK_EINVAL);
    EXPECT_EQ(deb(), "0\n");
    EXPECT_EQ(offCommits(), "1\n");
}

// A new binding creates the file anew; the old node must be let go, not notified.
TEST_F(ButtonDebounce, RemovalDropsTheNodeAndANewBindingStartsWithoutOne) {
    at(60);
    deb();
    EXPECT_EQ(kernel().resources().node_refs, 1);
    kernel().unbind();
    EXPECT_EQ(kernel().resources(), vxsim::Resources{});
    ASSERT_EQ(kernel().bind(), 0);
    kernel().run_for(60 * kMillisecond);
    board->set_input("button", 1);
    kernel().run_for(60 * kMillisecond);
    EXPECT_EQ(deb(), "1\n");
    EXPECT_EQ(notifications(), 0u);
    board->set_input("button", 0);
    kernel().run_for(60 * kMillisecond);
    EXPECT_EQ(notifications(), 1u);
    EXPECT_TRUE(kernel().violations().empty()) << kernel().violations()[0];
}

// An edge 10 ms before the removal leaves a commit pending: the interrupt and that timer
// must be stopped before the line is put (the fixture's teardown check sees the order).
TEST_F(ButtonDebounce, RemovalWithACommitPendingStopsInterruptAndTimerBeforeTheLine) {
    setButtonAt(60, 1);
    at(70);
    ASSERT_EQ(kernel().resources().armed_timers, 1);
    kernel().unbind();
    EXPECT_EQ(kernel().resources(), vxsim::Resources{});
    EXPECT_TRUE(kernel().violations().empty()) << kernel().violations()[0];
}

// Outside the window between a debounced claim and its release the timer is not the
// driver's to arm: a never-claimed record's timer was never even initialised.
TEST_F(ButtonDebounce, MinimumTimeChangeWithoutDebouncerStoresButArmsNothing) {
    using vornalux::DebouncedGpioBean;
    kernel().unbind();
    for (DebouncedGpioBean *bean : {&vornalux::gpioButton, &vornalux::gpioUpsBattery}) {
        ASSERT_FALSE(bean->irqRequested);
        bean->debValue = 1;
        bean->onCount = 4;
        vornalux::debounceSetMinTime(bean, &bean->onMinUs, 20000);
        EXPECT_EQ(bean->onMinUs, 20000u);
        EXPECT_EQ(bean->debValue, -1);
        EXPECT_EQ(bean->onCount, 0u);
        EXPECT_EQ(kernel().resources().armed_timers, 0);
    }
    EXPECT_TRUE(kernel().violations().empty()) << kernel().violations()[0];
}

} // namespace
