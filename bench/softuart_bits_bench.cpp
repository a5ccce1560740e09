// The cost of one bit in each direction of the soft serial port: the bit state machine on
// its own, and the timer handlers with their line and timer calls (here into the simulated
// kernel). Run under `valgrind --tool=callgrind` to count instructions per bit.
#include <benchmark/benchmark.h>

#include <memory>

#include "driver/mcu/mcu_link.h"
#include "sim/board/board.h"
#include "driver/softuart/frame_bits.h"
#include "driver/softuart/soft_uart_internal.h"

namespace {

constexpr uint8_t kPattern[] = {0x55, 0xA3, 0x00, 0xFF, 'X', 'F', 'W', '?'};

void refill(vornalux::Queue *queue) {
    while (vornalux::get_queue_room(queue) >= static_cast<int>(sizeof kPattern))
        vornalux::enqueue_string(queue, kPattern, sizeof kPattern);
}

// One transmit bit time of the state machine alone.
void BM_TxBitStep(benchmark::State &state) {
    vornalux::Queue queue{};
    vornalux::initialize_queue(&queue);
    int bitIndex = vornalux::kFrameIdle;
    uint8_t character = 0;
    for (auto _ : state) {
        if (vornalux::get_queue_size(&queue) == 0)
            refill(&queue);
        benchmark::DoNotOptimize(vornalux::txBitStep(&bitIndex, &character, &queue));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TxBitStep);

// One receive sample of the state machine alone.
void BM_RxBitStep(benchmark::State &state) {
    int bitIndex = vornalux::kFrameIdle;
    int character = 0;
    int level = 0;
    for (auto _ : state) {
        level ^= 1;
        benchmark::DoNotOptimize(vornalux::rxBitStep(&bitIndex, &character, level));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RxBitStep);

// One expiry of the transmit timer: state machine, line write and re-arm.
void BM_HandleTx(benchmark::State &state) {
    vxsim::Line &tx = vxsim::Kernel::instance().line(13);
    for (auto _ : state) {
        if (vornalux::get_queue_size(&vornalux::queue_tx) == 0) {
            refill(&vornalux::queue_tx);
            tx.history.clear(); // keep the trace from growing without bound
        }
        benchmark::DoNotOptimize(vornalux::handle_tx(&vornalux::timer_tx));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleTx);

// One expiry of the receive timer: line read, state machine, re-arm or byte delivery.
void BM_HandleRx(benchmark::State &state) {
    for (auto _ : state) {
        if (vornalux::rx_bit_index == vornalux::kFrameIdle)
            vornalux::softUartRxBuffIdx = 0; // let every frame's byte be stored
        benchmark::DoNotOptimize(vornalux::handle_rx(&vornalux::timer_rx));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleRx);

} // namespace

// The handlers need a port that is set up: a standard board without an MCU, model forced.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    vxsim::BoardConfig config;
    config.board_model = 1;
    config.with_mcu = false;
    auto board = std::make_unique<vxsim::Board>(config);
    vxsim::Kernel::instance().insmod(vornalux_module, {"model_num=1"});
    if (vxsim::Kernel::instance().last_probe_result() != 0)
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
