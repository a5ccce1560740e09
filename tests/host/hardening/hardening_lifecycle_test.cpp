// Probe and remove over and over, with a kernel service failing at a step drawn from a seed,
// and removal while files are busy: nothing leaks, nothing is released twice, nothing of
// the driver runs after remove, and the next probe brings the board back whole.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/board/sim_mcu.h"
#include "tests/host/mcu/firmware_fixture.h"

namespace {

using vxsim::KernelFaults;
using vxsim::kMillisecond;
using vxsim::kSecond;
using vxsim::Nanoseconds;

constexpr int kCycles = 2000;

class Lifecycle : public fwtest::FirmwareTest {
  protected:
    void SetUp() override {
        fwtest::FirmwareTest::SetUp();
        kernel().run_for(kSecond); // the debouncers' first commits
        probed = kernel().resources();
        for (const std::string &dev : kernel().device_names("vornalux")) {
            devices.push_back(dev);
            for (const std::string &file : kernel().file_names("vornalux", dev))
                files.push_back(dev + "/" + file);
        }
        for (const vxsim::BoardLine &l : board->lines())
            con_ids.push_back(l.con_id);
        irq_names = {"soft_uart_irq_handler", "vornalux_gp17", "vornalux_gp38"};
    }

    // One fault of one service at one step of the probe; none a third of the time.
    KernelFaults draw_fault(std::mt19937 &random, std::string *what) {
        KernelFaults f;
        auto pick = [&](const std::vector<std::string> &from) {
            return from[random() % from.size()];
        };
        switch (random() % 8) {
        case 0:
            f.class_create = true;
            *what = "class_create";
            break;
        case 1:
            *what = "device_create " + *f.device_create.insert(pick(devices)).first;
            break;
        case 2:
            *what = "device_create_file " + *f.device_file.insert(pick(files)).first;
            break;
        case 3:
            *what = "gpiod_get " + *f.gpio_claim.insert(pick(con_ids)).first;
            break;
        case 4:
            *what = "request_irq " + *f.irq_request.insert(pick(irq_names)).first;
            break;
        default:
            *what = "none";
            break;
        }
        return f;
    }

    // Resources of a probed board, once its debouncers have committed.
    void expect_probed(const std::string &what) {
        kernel().run_for(200 * kMillisecond);
        EXPECT_EQ(kernel().resources(), probed) << what;
    }
    void expect_nothing_held(const std::string &what) {
        EXPECT_EQ(kernel().resources(), vxsim::Resources{}) << what;
        ASSERT_TRUE(kernel().violations().empty()) << what << ": " << kernel().violations()[0];
    }

    vxsim::Resources probed;
    std::vector<std::string> devices, files, con_ids, irq_names;
};

TEST_F(Lifecycle, ThousandsOfProbesWithAFailingStepLeakNothingAndReleaseNothingTwice) {
    std::mt19937 random(20260101);
    int failed = 0;
    int exchanges = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        kernel().unbind();
        expect_nothing_held("after remove, cycle " + std::to_string(cycle));
        std::string what;
        kernel().faults = draw_fault(random, &what);
        const int rc = kernel().bind();
        kernel().faults = {};
        SCOPED_TRACE("cycle " + std::to_string(cycle) + ", failing " + what);
        if (what == "none") {
            ASSERT_EQ(rc, 0);
            expect_probed("a clean probe");
            if (cycle % 50 == 0) {
                EXPECT_EQ(read_text("watchdog/timeout"), "60\n") << "the link works again";
                ++exchanges;
            }
        } else {
            ASSERT_LT(rc, 0);
            ++failed;
            expect_nothing_held("after the failed probe");
        }
        if (HasFatalFailure())
            return;
    }
    kernel().unbind();
    ASSERT_EQ(kernel().bind(), 0);
    expect_probed("the last probe");
    EXPECT_GT(failed, kCycles / 2);
    EXPECT_GT(exchanges, 0);
    RecordProperty("cycles", kCycles);
    RecordProperty("failed_probes", failed);
}

// A user of the files at the moment the board goes away.
enum class Activity { kBlink, kPoll, kSettingsRead, kSettingsWrite, kStatusWrite, kInstall };

class LifecycleDuringActivity : public Lifecycle {
  protected:
    struct Running {
        Activity activity;
        std::shared_ptr<vxsim::Process> process;
        long rc = 1;
        bool started_before_remove = false;
    };

    // Starts the activity; its result lands in run->rc.
    void start(Running *run, const std::string &hex) {
        run->process = kernel().spawn("activity", [this, run, &hex] {
            switch (run->activity) {
            case Activity::kBlink:
                run->rc = kernel().sysfs_write(path("led/blink"), "200 100 5").rc;
                break;
            case Activity::kPoll:
                run->rc = poll_button();
                break;
            case Activity::kSettingsRead:
                run->rc = kernel().sysfs_read(path("watchdog/timeout")).rc;
                break;
            case Activity::kSettingsWrite:
                run->rc = kernel().sysfs_write(path("power/off_time"), "42").rc;
                break;
            case Activity::kStatusWrite:
                run->rc = kernel().sysfs_write(path("usb1/disabled"), "toggle").rc;
                break;
            case Activity::kInstall:
                run->rc = kernel().sysfs_write_all(path("mcu/fw_install"), hex).rc;
                break;
            }
        });
    }

    // Reads once, then waits for a notification or the file's removal; the read's result.
    long poll_button() {
        const std::string file = path("button/status_deb");
        const uint64_t seen = kernel().notify_count(file);
        long rc = kernel().sysfs_read(file).rc;
        const Nanoseconds deadline = kernel().now() + 3 * kSecond;
        while (rc > 0 && kernel().notify_count(file) == seen && kernel().now() < deadline &&
               kernel().file_mode(file) >= 0)
            vxk_msleep(5);
        return rc;
    }
};

TEST_F(LifecycleDuringActivity, RemoveWaitsForHandlersInsideFilesAndNothingRunsAfterIt) {
    const std::string hex = fwtest::intel_hex(fwtest::make_image(1600));
    constexpr Activity kAll[] = {Activity::kBlink,        Activity::kPoll,
                                 Activity::kSettingsRead, Activity::kSettingsWrite,
                                 Activity::kStatusWrite,  Activity::kInstall};
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<std::unique_ptr<Running>> runs;
        for (int i = 1 + random() % 3; i > 0; --i) {
            runs.push_back(std::make_unique<Running>());
            runs.back()->activity = kAll[random() % std::size(kAll)];
            start(runs.back().get(), hex);
        }
        for (int i = 0; i < 6; ++i)
            kernel().schedule_in(static_cast<Nanoseconds>(random() % 3000) * kMillisecond, [this] {
                board->bounce("button", 1 - board->line("button").level, 2, kMillisecond);
            });
        kernel().run_for(static_cast<Nanoseconds>(random() % 1500) * kMillisecond);
        kernel().unbind(); // runs the scheduler, the activities with it, until remove is done
        expect_nothing_held("right after remove");
        const size_t log_at_remove = kernel().log().size();
        for (auto &run : runs) {
            ASSERT_TRUE(kernel().run_until_done(run->process, kernel().now() + 60 * kSecond))
                << "an activity never ended";
            // Two users of the MCU at once: one may find the link taken.
            const bool mcu = run->activity == Activity::kSettingsRead ||
                             run->activity == Activity::kSettingsWrite ||
                             run->activity == Activity::kInstall;
            EXPECT_TRUE(run->rc > 0 || run->rc == -VXK_ENOENT || (mcu && run->rc == -VXK_EBUSY))
                << "activity " << static_cast<int>(run->activity) << " gave " << run->rc;
        }
        // Edges and time after remove reach nothing of the driver.
        const uint64_t notified = kernel().notify_count(path("button/status_deb"));
        board->bounce("button", 1 - board->line("button").level, 3, kMillisecond);
        kernel().run_for(4 * kSecond); // past every bounce scheduled above
        EXPECT_EQ(kernel().notify_count(path("button/status_deb")), notified);
        expect_nothing_held("seconds after remove");
        for (size_t i = log_at_remove; i < kernel().log().size(); ++i)
            ADD_FAILURE() << "the driver logged after remove: " << kernel().log()[i].text;
        ASSERT_EQ(kernel().bind(), 0);
        expect_probed("the probe after");
        EXPECT_EQ(write("led/blink", "5").rc, 1) << "the files work again";
        if (HasFatalFailure())
            return;
    }
}

} // namespace
