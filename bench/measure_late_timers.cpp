// Exchange and install success on a machine whose timers fire late: every bit-timer expiry
// runs late with a chosen probability, by a delay drawn evenly from 0 to one and a half bit
// times (the simulated kernel's late-timer fault, seeded, so every run gives the same counts).
//
//   measure_late_timers PER_MILLE [SEED]
//
// On a model 7 board: 100 setting write/read pairs of watchdog/timeout, then 20 installs of
// a 3-block image. Prints "key value" lines: what succeeded, what failed with EIO, what came
// back wrong (a value other than the MCU's, a flash other than the image), the late timers the
// port counted, and the virtual time it all took.
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "sim/board/boot_loader.h"
#include "sim/board/sim_mcu.h"
#include "driver/softuart/soft_uart.h"

namespace {

using namespace vxbench;

constexpr int kModel = 7;
constexpr int kPairs = 100;
constexpr int kInstalls = 20;
constexpr int kBlocks = 3;
constexpr int kHeadBlock = 0x5C0;
constexpr int kBodyStart = 0x600;
constexpr int kBlockBytes = 64;
constexpr int kImageBytes = kBodyStart + kBlocks * kBlockBytes - 1; // 3 blocks from 0x600
constexpr Nanoseconds kLatest = static_cast<Nanoseconds>(1.5 * kBitNs);
constexpr int kEio = -5;
constexpr const char *kSettingFile = "class/vornalux/watchdog/timeout";
constexpr const char *kInstallFile = "class/vornalux/mcu/fw_install";

vxsim::Kernel &kernel() {
    return vxsim::Kernel::instance();
}

struct Counts {
    long long ok = 0, eio = 0, wrong = 0;
};

void report(const char *what, const Counts &c) {
    put((std::string(what) + "_ok").c_str(), c.ok);
    put((std::string(what) + "_eio").c_str(), c.eio);
    put((std::string(what) + "_wrong").c_str(), c.wrong);
}

// A write succeeds when the MCU then holds the value, and may fail only with EIO and the MCU
// holding the value before or the new one; a read succeeds when it shows the MCU's value.
void settingPairs(vxsim::SimMcu *mcu, std::mt19937 &random, Counts *counts) {
    auto stored = [mcu] { return std::stoi(*mcu->settings().get("WH")); };
    for (int i = 0; i < kPairs; ++i) {
        const int before = stored();
        const std::string value = std::to_string(random() % 100000);
        long rc = 0;
        kernel().run_process("write",
                             [&] { rc = kernel().sysfs_write(kSettingFile, value + "\n").rc; });
        if (rc == static_cast<long>(value.size() + 1))
            ++(stored() == std::stoi(value) ? counts->ok : counts->wrong);
        else
            ++(rc == kEio && (stored() == before || stored() == std::stoi(value)) ? counts->eio
                                                                                  : counts->wrong);
        vxsim::SysfsResult r;
        kernel().run_process("read", [&] { r = kernel().sysfs_read(kSettingFile); });
        if (r.rc > 0)
            ++(r.data == std::to_string(stored()) + "\n" ? counts->ok : counts->wrong);
        else
            ++(r.rc == kEio ? counts->eio : counts->wrong);
    }
}

// An install succeeds when the write took the whole file and the flash holds the image from
// the head block on; one that failed must have left the firmware invalid, or untouched when
// it failed before the first block went out.
void installs(vxsim::BootLoader *loader, Counts *counts) {
    const std::vector<uint8_t> image = firmwareImage(kModel, kImageBytes + 1);
    const std::string hex = firmwareHex(kModel, kImageBytes + 1);
    for (int i = 0; i < kInstalls; ++i) {
        const std::vector<uint8_t> before = loader->flash();
        long rc = 0;
        kernel().run_process("install",
                             [&] { rc = kernel().sysfs_write_all(kInstallFile, hex).rc; });
        const bool flashed = std::equal(image.begin() + kHeadBlock, image.end(),
                                        loader->flash().begin() + kHeadBlock);
        if (rc == static_cast<long>(hex.size()))
            ++(flashed && loader->fw_valid() ? counts->ok : counts->wrong);
        else
            ++(rc == kEio && (!loader->fw_valid() || loader->flash() == before) ? counts->eio
                                                                                : counts->wrong);
    }
}

int measure(int perMille, uint32_t seed) {
    vxsim::BoardConfig config;
    config.board_model = kModel;
    LoadedBoard loaded = loadBoard(config, {"model_num=7"});
    if (loaded.probe != 0)
        return fail("probe");
    // The first exchange after the link comes up fails once; it is taken before the count.
    kernel().run_process("warm-up", [] { kernel().sysfs_read(kSettingFile); });
    kernel().faults.timer_lateness = vxsim::late_timers({perMille / 1000.0, 0, kLatest, seed});
    std::mt19937 random(seed);
    Counts settings, flashing;
    const Nanoseconds start = kernel().now();
    settingPairs(loaded.board->mcu(), random, &settings);
    const Nanoseconds settingsDone = kernel().now();
    installs(loaded.board->boot_loader(), &flashing);
    put("per_mille", static_cast<long long>(perMille));
    put("max_late_ns", static_cast<long long>(kLatest));
    report("settings", settings);
    report("installs", flashing);
    put("late_timers", static_cast<long long>(vornalux::raspberry_soft_uart_get_late_timers()));
    put("settings_virtual_ns", static_cast<long long>(settingsDone - start));
    put("installs_virtual_ns", static_cast<long long>(kernel().now() - settingsDone));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s PER_MILLE [SEED]\n", argv[0]);
        return 2;
    }
    return measure(atoi(argv[1]), argc == 3 ? static_cast<uint32_t>(atoi(argv[2])) : 1);
}
