// A fault run replays from (seed, faults): the same board faults with the same seed give the
// same kernel log, the same serial-line histories to the nanosecond and the same replies,
// each run in a fresh process; another seed gives another run. Every part that draws from a
// random stream has a fault on: late timers (kernel), lost bytes (wire), garbled replies
// (MCU) and an altered read-back (boot loader).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "sim/board/board_faults.h"
#include "tests/host/mcu/firmware_fixture.h"
#include "tests/host/support/child_test.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::kMillisecond;

const char *const kOutputVariable = "VORNALUX_FAULT_RUN_OUT";
const char *const kSeedVariable = "VORNALUX_FAULT_RUN_SEED";

vxsim::BoardFaults faults_with_seed(uint64_t seed) {
    vxsim::BoardFaults f;
    f.seed = seed;
    f.late_timers = {0.001, 0, 833333 + 833333 / 2, 0};
    f.wire.kind = vxsim::WireFault::kDrop;
    f.wire.skip = 1;
    f.wire.replies = 4;
    f.mcu.garbage = true;
    f.mcu.faulty_replies = 2;
    f.boot_loader.corrupt_read_block = fwtest::kBodyStart;
    f.boot_loader.corrupt_read_times = 1;
    return f;
}

// Settings reads and writes, then a short firmware install, on a board with every fault.
class FaultRun : public vxtest::DriverTest {
  protected:
    void run(uint64_t seed) {
        config.board_model = fwtest::kModel;
        config.faults = faults_with_seed(seed);
        ASSERT_EQ(load({"model_num=7"}), 0);
        for (const char *value : {"30", "120", "7"}) {
            write("watchdog/timeout", value);
            read("watchdog/timeout");
            read("power/off_time");
        }
        const std::string hex = fwtest::intel_hex(fwtest::make_image(1700));
        kernel().run_process("install",
                             [&] { kernel().sysfs_write_all(path("mcu/fw_install"), hex); });
        kernel().run_for(100 * kMillisecond);
    }
    std::string record() {
        std::ostringstream out;
        for (const vxsim::LogLine &l : kernel().log())
            out << l.time << " " << l.level << " " << l.text << "\n";
        for (const char *function : {"soft_serial_tx", "soft_serial_rx"}) {
            out << function << ":";
            for (const vxsim::Edge &e : board->line(function).history)
                out << " " << e.time << "=" << e.level;
            out << "\n";
        }
        for (const vxsim::McuReply &r : board->mcu()->replies())
            out << "reply " << r.start << " "
                << (r.wire_fault == vxsim::WireFault::kNone ? "clean" : "faulted") << " "
                << std::string(r.bytes.begin(), r.bytes.end()) << "\n";
        return out.str();
    }
};

// Runs only when the replay check below starts this binary with an output file.
TEST_F(FaultRun, RecordsTraceAndLog) {
    const char *out = std::getenv(kOutputVariable);
    const char *seed = std::getenv(kSeedVariable);
    if (out == nullptr || seed == nullptr)
        GTEST_SKIP() << "started by BoardFaults.ReplayFromSeedAndOptions";
    run(std::stoull(seed));
    std::ofstream(out) << record();
}

std::string run_in_new_process(const std::string &output, uint64_t seed) {
    return vxtest::run_child_test("FaultRun.RecordsTraceAndLog",
                                  std::string(kOutputVariable) + "=" + output + " " +
                                      kSeedVariable + "=" + std::to_string(seed),
                                  output);
}

TEST(BoardFaults, ReplayFromSeedAndOptions) {
    const std::string base =
        ::testing::TempDir() + "vornalux_fault_run_" + std::to_string(getpid());
    const std::string first = run_in_new_process(base + "_1", 7);
    const std::string again = run_in_new_process(base + "_2", 7);
    const std::string other = run_in_new_process(base + "_3", 8);
    // The faults bit: bytes were lost on the wire, and the install ran to its end.
    EXPECT_NE(first.find(" faulted "), std::string::npos);
    EXPECT_NE(first.find("vornalux: firmware installed"), std::string::npos) << first;
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
}

// The seed split: every part's stream starts elsewhere, and so does every seed's.
TEST(BoardFaults, EachPartAndEachSeedHasItsOwnStream) {
    using vxsim::FaultPart;
    const FaultPart parts[] = {FaultPart::kKernel, FaultPart::kWire, FaultPart::kMcu,
                               FaultPart::kBootLoader, FaultPart::kSecureElement};
    std::set<uint32_t> seeds;
    for (uint64_t seed : {0ULL, 1ULL, 2ULL, 3ULL})
        for (FaultPart part : parts)
            seeds.insert(vxsim::part_seed(seed, part));
    EXPECT_EQ(seeds.size(), 4u * std::size(parts));
}

} // namespace
