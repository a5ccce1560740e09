// Workloads for counting instructions under callgrind: the soft serial port's handlers and
// the debouncer's, driven the way the board drives them, on a model 7 board with no MCU, so
// that the simulated kernel is the only other code on the lines.
//
//   measure_bit_cost tx BYTES       the port sends BYTES bytes (handle_tx per bit)
//   measure_bit_cost rx BYTES       the board sends BYTES bytes to the port (handle_rx per
//                                   sample, handle_rx_start per falling edge)
//   measure_bit_cost debounce EDGES the button bounces (debounceIrqHandler per edge,
//                                   debounceTimerHandler per expiry)
//   measure_bit_cost workload       one of everything, with an MCU: detection, a setting
//                                   read and write, a short firmware install, a bouncing
//                                   button, removal (for the driver's call graph)
//
// Prints "key value" lines: how many times each handler ran, counted from outside it (from
// the bytes and the line histories), so the counting costs nothing inside the handlers.
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "driver/mcu/mcu_link.h"
#include "sim/board/uart_wire.h"
#include "driver/softuart/soft_uart.h"
#include "driver/softuart/soft_uart_internal.h"

namespace {

using namespace vxbench;

constexpr int kModel = 7;
constexpr int kQueueBytes = 256; // what one send can queue
constexpr int kReplyBytes = 90;  // within the 99 bytes the reply buffer keeps

vxsim::Kernel &kernel() {
    return vxsim::Kernel::instance();
}

LoadedBoard loadWithoutMcu() {
    vxsim::BoardConfig config;
    config.board_model = kModel;
    config.with_mcu = false;
    return loadBoard(config, {"model_num=7"});
}

std::vector<uint8_t> pattern(int count) {
    std::vector<uint8_t> bytes(count);
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return bytes;
}

Nanoseconds framesNs(int bytes) {
    return static_cast<Nanoseconds>((kFrameBits * bytes + 2) * kBitNs);
}

int transmit(int bytes) {
    LoadedBoard loaded = loadWithoutMcu();
    if (loaded.probe != 0)
        return fail("probe");
    kernel().run_process("open", [] { vornalux::raspberry_soft_uart_open(); });
    for (int sent = 0; sent < bytes; sent += kQueueBytes) {
        std::vector<uint8_t> chunk = pattern(std::min(kQueueBytes, bytes - sent));
        kernel().run_process("send", [&] {
            vornalux::raspberry_soft_uart_send_string(chunk.data(), static_cast<int>(chunk.size()));
        });
        kernel().run_for(framesNs(static_cast<int>(chunk.size())));
        if (vxk_hrtimer_active(&vornalux::timer_tx))
            return fail("the transmitter is still running");
    }
    kernel().run_process("close", [] { vornalux::raspberry_soft_uart_close(); });
    put("tx_bytes", static_cast<long long>(bytes));
    put("tx_expiries", static_cast<long long>(kFrameBits * bytes));
    return 0;
}

int countFallingEdges(const vxsim::Line &line, size_t from) {
    int falling = 0;
    for (size_t i = std::max<size_t>(from, 1); i < line.history.size(); ++i)
        falling += line.history[i].level == 0 ? 1 : 0;
    return falling;
}

int receive(int bytes) {
    LoadedBoard loaded = loadWithoutMcu();
    if (loaded.probe != 0)
        return fail("probe");
    const int rxGpio = loaded.board->gpio_of("soft_serial_rx");
    vxsim::UartTransmitter wire(rxGpio, [] { return kBitNs; });
    const size_t historyBefore = loaded.board->line("soft_serial_rx").history.size();
    for (int received = 0; received < bytes; received += kReplyBytes) {
        std::vector<uint8_t> chunk = pattern(std::min(kReplyBytes, bytes - received));
        // As the exchange does it: open, clear the count, then the bytes come.
        kernel().run_process("open", [] {
            vornalux::raspberry_soft_uart_open();
            vornalux::softUartRxBuffIdx = 0;
        });
        wire.send(kernel().now() + kMillisecond, chunk);
        kernel().run_for(kMillisecond + framesNs(static_cast<int>(chunk.size())));
        kernel().run_process("close", [] { vornalux::raspberry_soft_uart_close(); });
        if (vornalux::softUartRxBuffIdx != static_cast<int>(chunk.size()) ||
            !std::equal(chunk.begin(), chunk.end(), vornalux::softUartRxBuff))
            return fail("the port did not receive the bytes sent");
    }
    put("rx_bytes", static_cast<long long>(bytes));
    put("rx_expiries", static_cast<long long>(kFrameBits * bytes));
    put("rx_falling_edges", static_cast<long long>(countFallingEdges(
                                loaded.board->line("soft_serial_rx"), historyBefore)));
    return 0;
}

constexpr int kBouncesPerBurst = 5;
constexpr Nanoseconds kBounceInterval = kMillisecond;
constexpr Nanoseconds kBurstEvery = 100 * kMillisecond; // long enough to commit each burst

// The counts cover the whole run, as callgrind does: every edge of the button, and every
// expiry of both debounced lines' timers, each of which commits here (the level found at
// the claim, then the other level at the end of every burst).
int debounce(int edges) {
    LoadedBoard loaded = loadWithoutMcu();
    if (loaded.probe != 0)
        return fail("probe");
    const char *valueFiles[] = {"class/vornalux/button/status_deb",
                                "class/vornalux/watchdog/expired"};
    // A poller's first read caches the file node, so every commit also notifies.
    for (const char *file : valueFiles)
        kernel().run_process("poller", [&] { kernel().sysfs_read(file); });
    const vxsim::Line &button = loaded.board->line("button");
    const size_t before = button.history.size();
    int level = 1;
    while (button.history.size() - before < static_cast<size_t>(edges)) {
        kernel().run_for(kBurstEvery);
        loaded.board->bounce("button", level, kBouncesPerBurst, kBounceInterval);
        level = !level;
    }
    kernel().run_for(kBurstEvery);
    uint64_t commits = 0;
    for (const char *file : valueFiles)
        commits += kernel().notify_count(file);
    put("debounce_edges", static_cast<long long>(button.history.size() - before));
    put("debounce_expiries", static_cast<long long>(commits));
    return 0;
}

// Everything a user does once, so that the call graph covers every driver path taken in use.
int workload() {
    vxsim::BoardConfig config;
    config.board_model = kModel;
    LoadedBoard loaded = loadBoard(config, {});
    if (loaded.probe != 0)
        return fail("probe");
    const std::string hex = firmwareHex(kModel, 1700); // three blocks from 0x600 on
    bool ok = true;
    kernel().run_process("user", [&] {
        vxsim::Kernel &k = kernel();
        ok &= k.sysfs_read("class/vornalux/watchdog/timeout").rc > 0;
        ok &= k.sysfs_write("class/vornalux/watchdog/timeout", "30\n").rc == 3;
        ok &= k.sysfs_read("class/vornalux/mcu/fw_version").rc > 0;
        ok &= k.sysfs_write("class/vornalux/led/status", "1\n").rc == 2;
        ok &= k.sysfs_read("class/vornalux/button/status_deb").rc > 0;
        ok &= k.sysfs_read("class/vornalux/sec_elem/serial_num").rc > 0;
        ok &= k.sysfs_write_all("class/vornalux/mcu/fw_install", hex).rc ==
              static_cast<long>(hex.size());
        ok &= k.sysfs_read("class/vornalux/mcu/fw_install_progress").rc > 0;
    });
    loaded.board->bounce("button", 1, kBouncesPerBurst, kBounceInterval);
    kernel().run_for(kBurstEvery);
    kernel().rmmod();
    if (!ok)
        return fail("an access of the workload failed");
    put("workload", std::string("ok"));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    int count = argc > 2 ? atoi(argv[2]) : 0;
    if (mode == "tx" && count > 0)
        return transmit(count);
    if (mode == "rx" && count > 0)
        return receive(count);
    if (mode == "debounce" && count > 0)
        return debounce(count);
    if (mode == "workload")
        return workload();
    fprintf(stderr, "usage: %s tx BYTES | rx BYTES | debounce EDGES | workload\n", argv[0]);
    return 2;
}
