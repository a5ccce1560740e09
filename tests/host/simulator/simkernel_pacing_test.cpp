// Paced mode (vornalux-sim's --speed) keeps the timeline of an unpaced run: pacing only
// holds the clock back, so a host that cannot keep the pace makes the run late, never the
// waits the driver sees longer.
#include <future>
#include <string>
#include <vector>

#include "tests/host/mcu/firmware_fixture.h"

namespace {

using fwtest::FirmwareTest;
using vxsim::Nanoseconds;

// What happened from a point on, with times counted from there.
struct Timeline {
    std::vector<std::string> log;                      // "+1.234567 text"
    std::vector<std::pair<Nanoseconds, int>> tx_edges; // the driver's transmit line
    std::vector<std::pair<Nanoseconds, int>> rx_edges; // the MCU's transmit line
};

class PacedClock : public FirmwareTest {
  protected:
    // The install of a 4-block image in one process, started at the current time.
    Timeline install(const std::string &hex, double speed) {
        Mark mark = here();
        std::promise<void> finished;
        auto body = [&] {
            rc = kernel().sysfs_write_all(path("mcu/fw_install"), hex).rc;
            finished.set_value();
        };
        if (speed == 0) {
            kernel().run_process("install", body);
        } else {
            // The process exists before the clock starts, so it starts at the same time.
            kernel().spawn("install", body);
            kernel().start_paced(speed);
            finished.get_future().wait();
            kernel().stop_paced();
        }
        return since(mark);
    }

  private:
    struct Mark {
        Nanoseconds time;
        size_t log, tx, rx;
    };
    Mark here() {
        return {kernel().now(), kernel_log().size(), line("soft_serial_tx").size(),
                line("soft_serial_rx").size()};
    }
    const std::vector<vxsim::Edge> &line(const char *name) { return board->line(name).history; }
    std::vector<std::pair<Nanoseconds, int>> edges_since(const char *name, size_t from,
                                                         Nanoseconds start) {
        std::vector<std::pair<Nanoseconds, int>> edges;
        for (size_t i = from; i < line(name).size(); ++i)
            edges.emplace_back(line(name)[i].time - start, line(name)[i].level);
        return edges;
    }
    Timeline since(const Mark &mark) {
        Timeline t;
        for (size_t i = mark.log; i < kernel_log().size(); ++i) {
            const vxsim::LogLine &l = kernel_log()[i];
            t.log.push_back(std::to_string(l.time - mark.time) + " " + l.text);
        }
        t.tx_edges = edges_since("soft_serial_tx", mark.tx, mark.time);
        t.rx_edges = edges_since("soft_serial_rx", mark.rx, mark.time);
        return t;
    }

  public:
    long rc = 0;
};

// A slow pace that the host keeps, and the simulator's highest --speed, which no host keeps:
// both show the unpaced run's log times and line edges to the nanosecond.
TEST_F(PacedClock, InstallTimelineIsTheSameAtEverySpeed) {
    const std::string hex = fwtest::intel_hex(fwtest::make_image(fwtest::kBodyStart + 3 * 64 - 1));
    // The first install after the link comes up differs (its first command is lost, and the
    // boot loader is not running yet); the reference is the second.
    install(hex, 0);
    const Timeline unpaced = install(hex, 0);
    ASSERT_EQ(rc, static_cast<long>(hex.size()));
    ASSERT_GT(unpaced.log.size(), 8u);
    ASSERT_GT(unpaced.tx_edges.size(), 1000u);
    for (double speed : {20.0, 100000.0}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        rc = 0;
        Timeline paced = install(hex, speed);
        EXPECT_EQ(rc, static_cast<long>(hex.size()));
        EXPECT_EQ(paced.log, unpaced.log);
        EXPECT_TRUE(paced.tx_edges == unpaced.tx_edges); // too many to print
        EXPECT_TRUE(paced.rx_edges == unpaced.rx_edges);
    }
}

} // namespace
