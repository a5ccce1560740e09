// The simulated kernel's own rules: the clock, the scheduler, timers, interrupts, locks,
// sysfs and text conversion. Every other test stands on these.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "sim/kernel/sim_kernel.h"

namespace {

using vxsim::Kernel;
using vxsim::kMillisecond;

Kernel &k() {
    return Kernel::instance();
}

TEST(SimClock, ProcessesSleepInVirtualTimeAndInterleaveAtSleeps) {
    std::vector<std::string> trace;
    auto record = [&](const std::string &what) {
        trace.push_back(what + "@" + std::to_string(k().now() / kMillisecond));
    };
    auto a = k().spawn("a", [&] {
        record("a0");
        vxk_msleep(20);
        record("a1");
    });
    auto b = k().spawn("b", [&] {
        record("b0");
        vxk_msleep(5);
        record("b1");
    });
    k().schedule(10 * kMillisecond, [&] { record("event"); });
    ASSERT_TRUE(k().run_until_done(a));
    ASSERT_TRUE(k().run_until_done(b));
    EXPECT_EQ(trace, (std::vector<std::string>{"a0@0", "b0@0", "b1@5", "event@10", "a1@20"}));
}

TEST(SimClock, SleepingInInterruptContextIsAViolation) {
    k().schedule(0, [] { vxk_msleep(1); });
    k().run_for(kMillisecond);
    ASSERT_EQ(k().violations().size(), 1u);
    EXPECT_NE(k().violations()[0].find("msleep"), std::string::npos);
}

TEST(SimLocks, MutexHandsOverInArrivalOrderAndTrylockNeverBlocks) {
    static vxk_mutex m;
    vxk_mutex_init(&m);
    std::vector<std::string> order;
    auto holder = k().spawn("holder", [&] {
        vxk_mutex_lock(&m);
        vxk_msleep(10);
        order.push_back("holder releases");
        vxk_mutex_unlock(&m);
    });
    auto w1 = k().spawn("w1", [&] {
        EXPECT_EQ(vxk_mutex_trylock(&m), 0);
        vxk_mutex_lock(&m);
        order.push_back("w1");
        vxk_mutex_unlock(&m);
    });
    auto w2 = k().spawn("w2", [&] {
        vxk_mutex_lock(&m);
        order.push_back("w2");
        vxk_mutex_unlock(&m);
    });
    ASSERT_TRUE(k().run_until_done(w2));
    EXPECT_EQ(order, (std::vector<std::string>{"holder releases", "w1", "w2"}));
    EXPECT_TRUE(k().violations().empty());
}

struct GridTimer {
    vxk_hrtimer timer;
    std::vector<int64_t> expiries;
    int remaining = 4;
};
GridTimer grid;

vxk_hrtimer_restart on_grid(vxk_hrtimer *t) {
    grid.expiries.push_back(k().now());
    if (--grid.remaining == 0)
        return VXK_HRTIMER_NORESTART;
    vxk_hrtimer_forward(t, vxk_ktime_get_ns(), 833333);
    return VXK_HRTIMER_RESTART;
}

TEST(SimTimers, ForwardKeepsTheGridOfTheFirstExpiry) {
    vxk_hrtimer_init(&grid.timer, on_grid);
    k().run_for(7);
    vxk_hrtimer_start_ns(&grid.timer, 833333);
    EXPECT_TRUE(vxk_hrtimer_active(&grid.timer));
    k().run_for(10 * kMillisecond);
    EXPECT_EQ(grid.expiries,
              (std::vector<int64_t>{7 + 833333, 7 + 2 * 833333, 7 + 3 * 833333, 7 + 4 * 833333}));
    EXPECT_FALSE(vxk_hrtimer_active(&grid.timer));
    EXPECT_EQ(k().resources().armed_timers, 0);
}

TEST(SimTimers, CancelStopsAPendingExpiry) {
    vxk_hrtimer_init(&grid.timer, on_grid);
    vxk_hrtimer_start_ns(&grid.timer, kMillisecond);
    EXPECT_EQ(vxk_hrtimer_cancel(&grid.timer), 1);
    EXPECT_EQ(vxk_hrtimer_cancel(&grid.timer), 0);
    k().run_for(10 * kMillisecond);
    EXPECT_TRUE(grid.expiries.empty());
}

std::vector<std::pair<int64_t, int>> irq_calls;
int on_edge(int irq, void *) {
    irq_calls.push_back({k().now(), irq});
    return VXK_IRQ_HANDLED;
}

TEST(SimIrqs, EdgesRaiseMatchingTriggersAndPendWhileDisabled) {
    k().line(5);
    ASSERT_EQ(vxk_request_irq(205, on_edge, VXK_IRQF_TRIGGER_FALLING, "t", nullptr), 0);
    k().set_input_level(5, 1); // rising: not wanted
    k().run_for(kMillisecond);
    k().set_input_level(5, 0);
    k().run_for(kMillisecond);
    ASSERT_EQ(irq_calls.size(), 1u);
    EXPECT_EQ(irq_calls[0].first, 1 * kMillisecond);

    vxk_disable_irq(205);
    k().set_input_level(5, 1);
    k().set_input_level(5, 0); // latched while disabled
    k().run_for(kMillisecond);
    EXPECT_EQ(irq_calls.size(), 1u);
    vxk_enable_irq(205); // the latched edge is replayed
    k().run_for(kMillisecond);
    EXPECT_EQ(irq_calls.size(), 2u);
    vxk_free_irq(205, nullptr);
    EXPECT_EQ(k().resources().irqs, 0);
    vxk_enable_irq(205);
    EXPECT_EQ(k().violations().size(), 1u); // unbalanced enable of a freed interrupt
}

struct ConversionCase {
    const char *text;
    int expected_rc;
    long long expected_value;
};

TEST(SimText, KstrtollFollowsTheKernelsRules) {
    const ConversionCase cases[] = {
        {"30", 0, 30},
        {"30\n", 0, 30},
        {"+30", 0, 30},
        {"-30", 0, -30},
        {"0030", 0, 30},
        {" 30", -22, 0},
        {"30 ", -22, 0},
        {"30\n\n", -22, 0},
        {"", -22, 0},
        {"\n", -22, 0},
        {"1.5", -22, 0},
        {"-", -22, 0},
        {"9223372036854775807", 0, 9223372036854775807LL},
        {"9223372036854775808", -34, 0},
        {"-9223372036854775808", 0, INT64_MIN},
        {"99999999999999999999", -34, 0},
    };
    for (const ConversionCase &c : cases) {
        long long value = 0;
        EXPECT_EQ(vxk_kstrtoll(c.text, 10, &value), c.expected_rc) << '"' << c.text << '"';
        if (c.expected_rc == 0) {
            EXPECT_EQ(value, c.expected_value) << c.text;
        }
    }
    unsigned u;
    EXPECT_EQ(vxk_kstrtouint("4294967295", 10, &u), 0);
    EXPECT_EQ(vxk_kstrtouint("4294967296", 10, &u), -34);
    EXPECT_EQ(vxk_kstrtouint("-5", 10, &u), -22);
    int i;
    EXPECT_EQ(vxk_kstrtoint("2147483648", 10, &i), -34);
}

// scnprintf's count: what was written, the 0 byte within the size given.
TEST(SimText, ScnprintfStopsShortOfTheSizeAndCountsWhatItWrote) {
    char text[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(vxk_scnprintf(text, sizeof text, "%d", 12345), 3);
    EXPECT_STREQ(text, "123");
    EXPECT_EQ(vxk_scnprintf(text, 0, "%d", 1), 0);
    EXPECT_STREQ(text, "123");
}

long echo_show(vxk_device *, vxk_attribute *, char *buf) {
    return vxk_sysfs_emit(buf, "x\n");
}
std::string long_text;
long long_show(vxk_device *, vxk_attribute *, char *buf) {
    return vxk_sysfs_emit(buf, "%s", long_text.c_str());
}
long oversized_show(vxk_device *, vxk_attribute *, char *buf) {
    return vxk_scnprintf(buf, 2 * VXK_PAGE_SIZE, "x\n");
}
size_t last_count;
std::string last_text;
long record_store(vxk_device *, vxk_attribute *, const char *buf, size_t count) {
    last_count = count;
    last_text = buf; // stops at the 0 byte sysfs puts after the data
    return static_cast<long>(count);
}

vxk_attribute rw_attr{"rw", 0660, echo_show, record_store, {}};
vxk_attribute ro_attr{"ro", 0440, echo_show, nullptr, {}};
vxk_attribute wo_attr{"wo", 0220, nullptr, record_store, {}};

vxk_device *device_with(vxk_class *cls, std::initializer_list<vxk_attribute *> files) {
    std::vector<vxk_attribute *> attrs(files);
    return vxk_device_create_with_files(cls, nullptr, "d", attrs.data(),
                                        static_cast<int>(attrs.size()));
}

// A show handler's text stops one byte short of the page, with the count of what was
// written; formatting into the page with a bound beyond it is a misuse even when the text is
// short.
TEST(SimSysfs, ShowTextIsBoundedByThePageAndABoundBeyondItIsFlagged) {
    vxk_attribute long_attr{"long", 0440, long_show, nullptr, {}};
    vxk_attribute unbounded_attr{"unbounded", 0440, oversized_show, nullptr, {}};
    k().run_process("t", [&] {
        vxk_class *cls = vxk_class_create("c");
        vxk_device *dev = device_with(cls, {&long_attr, &unbounded_attr});
        ASSERT_FALSE(vxk_is_err_or_null(dev));
        long_text = std::string(5000, 'a');
        EXPECT_EQ(k().sysfs_read("class/c/d/long").rc, VXK_PAGE_SIZE - 1);
        EXPECT_TRUE(k().violations().empty());
        EXPECT_EQ(k().sysfs_read("class/c/d/unbounded").data, "x\n");
        EXPECT_EQ(k().violations().size(), 1u);
        char own[8];
        EXPECT_EQ(vxk_scnprintf(own, 2 * VXK_PAGE_SIZE, "%d", 42), 2)
            << "a buffer of the driver's own is no page";
        EXPECT_EQ(k().violations().size(), 1u);
        vxk_device_destroy(dev);
        vxk_class_destroy(cls);
    });
}

TEST(SimSysfs, ModesPagesAndEmptyWritesBehaveAsSysfs) {
    k().run_process("t", [&] {
        vxk_class *cls = vxk_class_create("c");
        EXPECT_EQ(vxk_ptr_err(device_with(cls, {&rw_attr, &ro_attr, &rw_attr})), -VXK_EEXIST);
        EXPECT_TRUE(k().device_names("c").empty()) << "no device without all its files";
        vxk_device *dev = device_with(cls, {&rw_attr, &ro_attr, &wo_attr});
        ASSERT_FALSE(vxk_is_err_or_null(dev));
        EXPECT_EQ(k().sysfs_read("class/c/d/rw").data, "x\n");
        EXPECT_EQ(k().sysfs_read("class/c/d/wo").rc, -VXK_EACCES);
        EXPECT_EQ(k().sysfs_write("class/c/d/ro", "1").rc, -VXK_EACCES);
        EXPECT_EQ(k().sysfs_write("class/c/d/rw", "").rc, 0);
        EXPECT_EQ(last_count, 0u); // never reached the handler
        std::string big(5000, 'a');
        EXPECT_EQ(k().sysfs_write("class/c/d/wo", big).rc, 4096);
        EXPECT_EQ(last_text.size(), 4096u);
        EXPECT_EQ(k().sysfs_write_all("class/c/d/wo", big).rc, 5000);
        EXPECT_EQ(last_count, 904u);
        vxk_kernfs_node *node = vxk_kernfs_find_attr(dev, "ro");
        ASSERT_NE(node, nullptr);
        vxk_kernfs_notify(node);
        EXPECT_EQ(k().notify_count("class/c/d/ro"), 1u);
        vxk_kernfs_put(node);
        vxk_device_destroy(dev);
        vxk_class_destroy(cls);
    });
    EXPECT_EQ(k().resources(), vxsim::Resources{});
    EXPECT_TRUE(k().violations().empty());
}

vxk_kernfs_node *notified_node = nullptr;
vxk_hrtimer notifying_timer{};
vxk_hrtimer_restart notify_once(vxk_hrtimer *) {
    vxk_kernfs_notify(notified_node);
    return VXK_HRTIMER_NORESTART;
}

// kernfs_notify sleeps on PREEMPT_RT: a hard timer may not call it; an ordinary one may.
TEST(SimTimers, OnlyAnOrdinaryTimerMayNotifyAFile) {
    for (bool hard : {false, true}) {
        k().run_process("t", [&] {
            vxk_class *cls = vxk_class_create("c");
            vxk_device *dev = device_with(cls, {&ro_attr});
            notified_node = vxk_kernfs_find_attr(dev, "ro");
            if (hard)
                vxk_hrtimer_init_hard(&notifying_timer, notify_once);
            else
                vxk_hrtimer_init(&notifying_timer, notify_once);
            vxk_hrtimer_start_ns(&notifying_timer, kMillisecond);
            vxk_msleep(2);
            vxk_kernfs_put(notified_node);
            vxk_device_destroy(dev);
            vxk_class_destroy(cls);
        });
        EXPECT_EQ(k().violations().size(), hard ? 1u : 0u) << (hard ? "hard" : "ordinary");
    }
    ASSERT_EQ(k().violations().size(), 1u);
    EXPECT_NE(k().violations()[0].find("kernfs_notify from a hard-interrupt timer"),
              std::string::npos);
}

} // namespace
