// A full firmware image (226 blocks) installed through mcu/fw_install on a simulated board
// of model 7: the virtual time the run takes on the 1200 bit/s line, and the wall time the
// simulation needs for it (the benchmark's own real time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/boot_loader.h"
#include "sim/board/sim_mcu.h"

namespace {

constexpr int kModel = 7;
constexpr int kImageBytes = 15999; // indexes 0 .. 15998, the most a file can fill
constexpr int kRecordBytes = 32;

std::string record(int type, int address, const uint8_t *data, int length) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(length), static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(type)};
    bytes.insert(bytes.end(), data, data + length);
    unsigned sum = 0;
    std::string line = ":";
    char pair[3];
    for (uint8_t b : bytes) {
        sum += b;
        snprintf(pair, sizeof(pair), "%02X", b);
        line += pair;
    }
    snprintf(pair, sizeof(pair), "%02X", -sum & 0xFF);
    return line + pair + "\n";
}

std::string full_image_hex() {
    std::mt19937 random(1);
    std::vector<uint8_t> image(kImageBytes);
    for (uint8_t &b : image)
        b = static_cast<uint8_t>(random());
    image[1470] = kModel;
    const uint8_t zero[2] = {0, 0};
    std::string hex = record(4, 0, zero, 2);
    for (int at = 0; at < kImageBytes; at += kRecordBytes)
        hex += record(0, at, image.data() + at, std::min(kRecordBytes, kImageBytes - at));
    return hex + record(1, 0, nullptr, 0);
}

void BM_FullFirmwareInstall(benchmark::State &state) {
    vxsim::Kernel &kernel = vxsim::Kernel::instance();
    vxsim::BoardConfig config;
    config.board_model = kModel;
    vxsim::Board board(config);
    vxsim::BootLoader boot_loader;
    board.mcu()->add_handler(&boot_loader);
    kernel.insmod(vornalux_module, {"model_num=7"});
    const std::string hex = full_image_hex();
    vxsim::Nanoseconds virtual_total = 0;
    long rc = 0;
    for (auto _ : state) {
        vxsim::Nanoseconds start = kernel.now();
        kernel.run_process("install", [&] {
            rc = kernel.sysfs_write_all("class/vornalux/mcu/fw_install", hex).rc;
        });
        virtual_total += kernel.now() - start;
    }
    kernel.rmmod();
    if (rc != static_cast<long>(hex.size()) || !boot_loader.fw_valid())
        state.SkipWithError("the installation failed");
    state.counters["virtual_s"] = benchmark::Counter(
        static_cast<double>(virtual_total) / vxsim::kSecond, benchmark::Counter::kAvgIterations);
    state.counters["blocks"] = 226;
}

BENCHMARK(BM_FullFirmwareInstall)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
