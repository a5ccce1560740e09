// A full firmware image (226 blocks) installed through mcu/fw_install on a simulated board
// of model 7: the wall time the simulation needs for it (the benchmark's real time) and the
// virtual time the run takes on the 1200 bit/s line (counter virtual_s).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_support.h"

namespace {

using namespace vxbench;

constexpr int kModel = 7;

void BM_FullFirmwareInstall(benchmark::State &state) {
    vxsim::Kernel &kernel = vxsim::Kernel::instance();
    vxsim::BoardConfig config;
    config.board_model = kModel;
    LoadedBoard loaded = loadBoard(config, {"model_num=7"});
    if (loaded.probe != 0) {
        state.SkipWithError("the probe failed");
        return;
    }
    const std::string hex = firmwareHex(kModel, kFullImageBytes);
    Nanoseconds virtualTotal = 0;
    bool installed = true;
    for (auto _ : state) {
        Nanoseconds start = kernel.now();
        long rc = 0;
        kernel.run_process("install", [&] {
            rc = kernel.sysfs_write_all("class/vornalux/mcu/fw_install", hex).rc;
        });
        virtualTotal += kernel.now() - start;
        installed &= rc == static_cast<long>(hex.size()) && loaded.board->boot_loader()->fw_valid();
    }
    kernel.rmmod();
    if (!installed)
        state.SkipWithError("the installation failed");
    state.counters["virtual_s"] = benchmark::Counter(static_cast<double>(virtualTotal) / kSecond,
                                                     benchmark::Counter::kAvgIterations);
    state.counters["blocks"] = kFullImageBlocks;
}

BENCHMARK(BM_FullFirmwareInstall)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
