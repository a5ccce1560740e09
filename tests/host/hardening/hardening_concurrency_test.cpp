// Many processes at once on one board, their interleaving drawn from a seed: settings reads
// and writes, line writes and blinks, debounced reads and polls, progress reads and a
// firmware install. All finish, -EBUSY comes only while another holds the MCU lock, and
// every reply reaches the caller whose exchange it was.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver/mcu/mcu_link.h"
#include "sim/board/sim_mcu.h"
#include "sim/kernel/kernel_impl.h"
#include "tests/host/mcu/firmware_fixture.h"
#include "tests/host/hardening/oracles.h"

namespace {

using vxsim::kMillisecond;
using vxsim::kSecond;
using vxsim::Nanoseconds;

constexpr int kSeeds = 6;
constexpr int kOperations = 20; // per process
constexpr int kImageEnd = 1700;
// Every process is done long before this: the install takes about 8 s, the rest waits for
// the lock at most 20 ms per try.
constexpr Nanoseconds kAllDone = 60 * kSecond;
constexpr int kLockTries = 20;

struct OwnedSetting {
    const char *file;
    const char *code;
    int width;
};

// Each writer owns one setting, so that what a read may show is known.
const OwnedSetting kOwned[] = {{"watchdog/timeout", "WH", 5},
                               {"power/off_time", "PO", 5},
                               {"rs485/params", "SP", 4},
                               {"sd/sdx_routing", "SDR", 1}};

struct WriteRecord {
    Nanoseconds start;
    Nanoseconds end;
    std::string field; // as the MCU stores it
    bool done;         // accepted
};

class Stress : public fwtest::FirmwareTest {
  protected:
    // Who held the MCU lock at every whole millisecond while `sampling`, recorded before any
    // process runs at that instant: a lock try at time t meets the holder recorded for t.
    void sample_lock_holder(Nanoseconds t) {
        auto it = kernel().impl().mutexes.find(&vornalux::mcuMutex);
        holders[t] = it == kernel().impl().mutexes.end() ? nullptr : it->second.owner;
        if (sampling)
            kernel().schedule(t + kMillisecond,
                              [this, t] { sample_lock_holder(t + kMillisecond); });
    }

    // -EBUSY at an access that began at `start` in process `self`: every one of the 20
    // tries, a millisecond apart, met another holder. The sample of t shows the holder
    // before anything ran at t, the sample of t + 1 ms the holder after all that ran at t
    // (processes act only on whole milliseconds), so a try at t failed rightly only if one
    // of them shows another process.
    void expect_busy_was_right(Nanoseconds start, const vxsim::Process *self,
                               const std::string &what) {
        auto held_by_other = [&](Nanoseconds t) {
            auto it = holders.find(t);
            return it != holders.end() && it->second != nullptr && it->second != self;
        };
        for (int i = 0; i < kLockTries; ++i) {
            const Nanoseconds t = start + i * kMillisecond;
            EXPECT_TRUE(held_by_other(t) || held_by_other(t + kMillisecond))
                << what << ": -EBUSY although the lock was free at try " << i;
        }
        ++busy;
    }

    const vxsim::Process *self() { return kernel().impl().current(); }
    void sleep_ms(unsigned ms) { vxk_msleep(ms); }

    // ---- the process bodies ----

    void writer(const OwnedSetting &s, uint32_t seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < kOperations; ++i) {
            sleep_ms(random() % 200);
            std::string value = std::to_string(random() % 10);
            for (int d = 1; d < s.width && random() % 2; ++d)
                value += static_cast<char>('0' + random() % 10);
            const Nanoseconds start = kernel().now();
            auto &log = writes[s.code];
            log.push_back({start, 0, hardening::padded(value, s.width), false});
            const size_t at = log.size() - 1;
            const long rc = kernel().sysfs_write(path(s.file), value).rc;
            log[at].end = kernel().now();
            if (rc == -VXK_EBUSY) {
                expect_busy_was_right(start, self(), std::string("write ") + s.file);
                continue;
            }
            EXPECT_EQ(rc, static_cast<long>(value.size())) << s.file;
            log[at].done = true;
            ++exchanges;
        }
    }

    // The store's field during [start, end]: the last accepted write before `start`, or
    // any write that was under way in that span.
    std::vector<std::string> possible_fields(const OwnedSetting &s, Nanoseconds start,
                                             Nanoseconds end) {
        std::vector<std::string> fields = {initial[s.code]};
        for (const WriteRecord &w : writes[s.code]) {
            if (w.done && w.end <= start)
                fields = {w.field};
        }
        for (const WriteRecord &w : writes[s.code])
            if (w.start < end && (w.end == 0 || w.end > start))
                fields.push_back(w.field);
        return fields;
    }

    void reader(uint32_t seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < kOperations; ++i) {
            sleep_ms(random() % 150);
            const OwnedSetting &s = kOwned[random() % std::size(kOwned)];
            const Nanoseconds start = kernel().now();
            const vxsim::SysfsResult r = kernel().sysfs_read(path(s.file));
            if (r.rc == -VXK_EBUSY) {
                expect_busy_was_right(start, self(), std::string("read ") + s.file);
                continue;
            }
            ASSERT_GT(r.rc, 0) << s.file;
            bool known = false;
            for (const std::string &field : possible_fields(s, start, kernel().now()))
                known |= hardening::page_for(field) == r.data;
            EXPECT_TRUE(known) << s.file << " showed " << r.data << " which the MCU never held";
            ++exchanges;
        }
    }

    void line_writer(uint32_t seed) {
        std::mt19937 random(seed);
        const char *texts[] = {"1", "0", "on", "off", "toggle", "yes\n", "d"};
        const char *files[] = {"usb1/disabled", "usb2/disabled", "expbus/enabled",
                               "watchdog/heartbeat"};
        for (int i = 0; i < kOperations; ++i) {
            sleep_ms(random() % 50);
            std::string text = texts[random() % std::size(texts)];
            EXPECT_EQ(kernel().sysfs_write(path(files[random() % std::size(files)]), text).rc,
                      static_cast<long>(text.size()));
        }
    }

    void blinker(uint32_t seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < kOperations; ++i) {
            sleep_ms(random() % 100);
            std::string text = std::to_string(1 + random() % 20) + " " +
                               std::to_string(random() % 20) + " " +
                               std::to_string(1 + random() % 4);
            EXPECT_EQ(kernel().sysfs_write(path("led/blink"), text).rc,
                      static_cast<long>(text.size()));
        }
    }

    // Reads, then waits for the next notification and reads the new value.
    void poller(uint32_t seed) {
        std::mt19937 random(seed);
        const std::string file = path("button/status_deb");
        for (int i = 0; i < kOperations / 2; ++i) {
            const uint64_t seen = kernel().notify_count(file);
            EXPECT_GT(kernel().sysfs_read(file).rc, 0);
            const Nanoseconds deadline = kernel().now() + 2 * kSecond;
            while (kernel().notify_count(file) == seen && kernel().now() < deadline)
                sleep_ms(1 + random() % 10);
            const std::string value = kernel().sysfs_read(file).data;
            if (kernel().notify_count(file) != seen) {
                EXPECT_TRUE(value == "0\n" || value == "1\n") << value;
                ++wakeups;
            }
        }
    }

    void progress_reader(uint32_t seed) {
        std::mt19937 random(seed);
        int last = -1;
        for (int i = 0; i < 4 * kOperations; ++i) {
            sleep_ms(random() % 400);
            const vxsim::SysfsResult r = kernel().sysfs_read(path("mcu/fw_install_progress"));
            ASSERT_GT(r.rc, 0);
            const int progress = std::stoi(r.data);
            EXPECT_TRUE(progress >= 0 && progress <= 100) << progress;
            // Within one run progress only grows; a new run starts again from 0.
            if (progress != 0) {
                EXPECT_GE(progress, last);
            }
            last = progress;
        }
    }

    void installer(uint32_t seed, const std::string &hex) {
        std::mt19937 random(seed);
        sleep_ms(1500 + random() % 3000); // after the settings have met at the lock a while
        const Nanoseconds start = kernel().now();
        const long rc = kernel().sysfs_write_all(path("mcu/fw_install"), hex).rc;
        if (rc == -VXK_EBUSY) {
            expect_busy_was_right(start, self(), "fw_install");
            sleep_ms(2000);
            ASSERT_EQ(kernel().sysfs_write_all(path("mcu/fw_install"), hex).rc,
                      static_cast<long>(hex.size()))
                << "installed once the settings let go";
        } else {
            EXPECT_EQ(rc, static_cast<long>(hex.size()));
        }
        installed = true;
    }

    std::map<Nanoseconds, const vxsim::Process *> holders;
    std::map<std::string, std::vector<WriteRecord>> writes;
    std::map<std::string, std::string> initial;
    int busy = 0;
    int exchanges = 0;
    int wakeups = 0;
    bool installed = false;
    bool sampling = false;
};

TEST_F(Stress, SeededInterleavingsAllFinishAndEveryReplyReachesItsCaller) {
    const fwtest::Bytes image = fwtest::make_image(kImageEnd);
    const std::string hex = fwtest::intel_hex(image);
    int processes = 0;
    int total_busy = 0;
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        holders.clear();
        writes.clear();
        installed = false;
        for (const OwnedSetting &s : kOwned) {
            ASSERT_TRUE(board->mcu()->settings().set(s.code, std::to_string(random() % 10)));
            initial[s.code] = *board->mcu()->settings().field(s.code);
        }
        const fwtest::Bytes before = boot_loader().flash();
        // Processes start on the millisecond grid, so that every lock try lands on a sample.
        kernel().run_until((kernel().now() / kMillisecond + 1) * kMillisecond);
        const Nanoseconds start = kernel().now();
        sampling = true;
        kernel().schedule(start, [this, start] { sample_lock_holder(start); });
        std::vector<std::shared_ptr<vxsim::Process>> running;
        auto spawn = [&](const std::string &name, std::function<void()> body) {
            running.push_back(kernel().spawn(name, std::move(body)));
        };
        for (size_t w = 0; w < std::size(kOwned); ++w)
            spawn("writer", [this, w, s = random()] { writer(kOwned[w], s); });
        for (int r = 0; r < 4; ++r)
            spawn("reader", [this, s = random()] { reader(s); });
        spawn("lines", [this, s = random()] { line_writer(s); });
        spawn("blink", [this, s = random()] { blinker(s); });
        for (int p = 0; p < 2; ++p)
            spawn("poller", [this, s = random()] { poller(s); });
        spawn("progress", [this, s = random()] { progress_reader(s); });
        spawn("install", [this, &hex, s = random()] { installer(s, hex); });
        // The button keeps changing while they run.
        for (int i = 0; i < 30; ++i) {
            const Nanoseconds at = start + static_cast<Nanoseconds>(random() % 8000) * kMillisecond;
            const int level = static_cast<int>(random() % 2);
            kernel().schedule(at,
                              [this, level] { board->bounce("button", level, 2, kMillisecond); });
        }
        processes += static_cast<int>(running.size());
        for (auto &p : running)
            ASSERT_TRUE(kernel().run_until_done(p, start + kAllDone))
                << "process '" << p->name() << "' never finished: a deadlock";
        sampling = false;
        EXPECT_TRUE(installed);
        EXPECT_EQ(boot_loader().flash(), fwtest::flash_after_run(before, image));
        EXPECT_EQ(read_text("mcu/fw_install_progress"), "100\n");
        EXPECT_TRUE(kernel().violations().empty()) << kernel().violations()[0];
        total_busy += busy;
        busy = 0;
    }
    EXPECT_GT(total_busy, 0) << "the seeds never made processes meet at the lock";
    EXPECT_GT(exchanges, 0);
    EXPECT_GT(wakeups, 0) << "no poller was ever woken";
    RecordProperty("processes", processes);
    RecordProperty("busy", total_busy);
    RecordProperty("exchanges", exchanges);
}

} // namespace
