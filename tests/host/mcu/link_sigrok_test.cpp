// An independent decoder reads the wire: the trace of a detection exchange, written as VCD
// and decoded by sigrok's UART decoder at 1200 bit/s, must show the identity query on the
// transmit line and the MCU's answer on the receive line, byte for byte as the driver got it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/mcu/mcu_link.h"
#include "sim/board/sim_mcu.h"
#include "sim/board/vcd.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::kMillisecond;
using vxsim::Nanoseconds;

bool have_sigrok() {
    return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0;
}

// The bytes the decoder finds on one channel of the file (its raw binary output).
std::string decode(const std::string &vcd_path, const std::string &channel) {
    // 1 ns samples downsampled to 10 MHz: over 8000 samples per bit.
    const std::string command = "sigrok-cli -I vcd:downsample=100 -i " + vcd_path +
                                " -P uart:baudrate=1200:rx=" + channel + " -B uart=rx 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "<popen failed>";
    std::string out;
    char buffer[256];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

class SigrokDecode : public vxtest::DriverTest {};

// Detection's query, then the read of the watchdog timeout, each with its answer.
TEST_F(SigrokDecode, TheProbesExchangesDecodeToTheQueriesAndTheAnswers) {
    if (!have_sigrok())
        GTEST_SKIP() << "sigrok-cli is not installed (Debian: apt-get install sigrok-cli)";
    config.board_model = 7;
    ASSERT_EQ(load(), 0);
    const vxsim::Line &tx = board->line("soft_serial_tx");
    ASSERT_GE(tx.history.size(), 2u);
    // The first attempt starts from the transmit line's claimed low level; the window opens
    // once the line has idled high after it and holds the second attempt and its answer.
    const Nanoseconds first_activity = tx.history[1].time;
    const Nanoseconds from = first_activity + 100 * kMillisecond;
    ASSERT_EQ(tx.history.back().level, 1);
    const std::string path = ::testing::TempDir() + "detection.vcd";
    ASSERT_TRUE(vxsim::write_vcd(path,
                                 vxsim::board_signals(*board, {"soft_serial_tx", "soft_serial_rx"}),
                                 from, kernel().now()));

    EXPECT_EQ(decode(path, "soft_serial_tx"), "XFW?XWH?");
    const std::string answers = decode(path, "soft_serial_rx");
    EXPECT_EQ(answers, "XFW4.02.7" + board->mcu()->replies().back().text());
    EXPECT_EQ(answers, "XFW4.02.7" + std::string(reinterpret_cast<const char *>(
                                                     vornalux::softUartRxBuff),
                                                 vornalux::softUartRxBuffIdx));
    EXPECT_EQ(answers, "XFW4.02.7XWH00060");
}

TEST_F(SigrokDecode, ASettingsWriteAndItsEchoDecodeAsSent) {
    if (!have_sigrok())
        GTEST_SKIP() << "sigrok-cli is not installed (Debian: apt-get install sigrok-cli)";
    config.board_model = 7;
    ASSERT_EQ(load(), 0);
    const Nanoseconds from = kernel().now();
    ASSERT_EQ(write("power/off_time", "120\n").rc, 4);
    const std::string path = ::testing::TempDir() + "write.vcd";
    ASSERT_TRUE(vxsim::write_vcd(path, vxsim::board_signals(*board), from, kernel().now()));
    EXPECT_EQ(decode(path, "soft_serial_tx"), "XPO00120");
    EXPECT_EQ(decode(path, "soft_serial_rx"), "XPO00120");
}

} // namespace
