// The simulated MCU on the board's serial lines. It sees only the level of the driver's
// transmit line and drives only the driver's receive line.
//
// A standard UART on its own clock decodes the driver's frames; a framer collects bytes from
// an 'X' on and hands each complete command to the first handler that claims it; the reply
// goes back on the receive line after a turnaround delay. The firmware's identity query and
// its settings are handled by default; the boot loader plugs in with add_handler.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/mcu_command_handler.h"
#include "sim/board/mcu_identity.h"
#include "sim/board/mcu_settings.h"
#include "sim/kernel/sim_kernel.h"

namespace vxsim {

class UartReceiver;
class UartTransmitter;

struct McuConfig {
    int bit_rate = 1200;
    // From the middle of a command's last stop bit to the start bit of the reply.
    Nanoseconds turnaround = 1 * kMillisecond;
    // A command whose bytes stop coming for this long is dropped.
    Nanoseconds command_gap_timeout = 20 * kMillisecond;
};

// Every fault of the MCU, in one place. The reply faults hit the next `faulty_replies`
// replies, counting down (-1: every reply).
struct McuFaults {
    bool silent = false;   // hears nothing: nothing is decoded, counted or answered
    bool no_reply = false; // decodes and counts commands but never answers
    int faulty_replies = -1;
    int reply_length_delta = 0; // -1: the reply without its last byte; +1: one byte more
    uint8_t extra_byte = '0';   // the byte added by reply_length_delta +1
    Nanoseconds late_by = 0;    // added to the turnaround
    bool garbage = false;       // every reply byte replaced by a seeded random byte
    // A short low pulse on the receive line glitch_lead before the reply (which waits for it).
    bool glitch = false;
    Nanoseconds glitch_lead = 10 * kMillisecond;
    Nanoseconds glitch_width = 20 * kMicrosecond;
    // Wrong echo: this byte of the reply has its lowest bit flipped ('0' becomes '1').
    int corrupt_reply_index = -1;
    // An answer that starts before the command is complete: once this many of its bytes are
    // in, the MCU sends early_reply (or, when that is empty, the last reply it gave) and
    // gives no other answer to that command.
    int early_answer_after_bytes = 0;
    std::vector<uint8_t> early_reply;
    double clock_error = 0; // +0.02: the MCU's clock runs 2% fast
    uint32_t seed = 1;
};

struct McuCommand {
    Nanoseconds time; // middle of its last stop bit
    std::vector<uint8_t> bytes;
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

struct McuReply {
    Nanoseconds start; // its first start bit
    Nanoseconds end;   // end of its last stop bit
    std::vector<uint8_t> bytes;
    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

struct McuByte {
    Nanoseconds time;
    uint8_t byte;
};

class SimMcu {
  public:
    // tx_gpio: the driver's transmit line (the MCU's input); rx_gpio: the driver's receive
    // line (the MCU drives it, idle high).
    SimMcu(int tx_gpio, int rx_gpio);
    ~SimMcu();
    SimMcu(const SimMcu &) = delete;
    SimMcu &operator=(const SimMcu &) = delete;

    // Handlers are asked in the order added, after the firmware's own; not owned.
    void add_handler(McuCommandHandler *handler);

    McuConfig &config() { return config_; }
    McuFaults &faults() { return faults_; }
    McuIdentity &identity() { return identity_; }
    McuSettings &settings() { return settings_; }
    // The model the firmware reports in its identity answer.
    void set_board_model(int model) { identity_.config.model = model; }

    // What happened on the wire, for tests.
    const std::vector<McuByte> &received() const { return received_; }
    const std::vector<McuCommand> &commands() const { return commands_; }
    const std::vector<McuReply> &replies() const { return replies_; }
    int count_commands(std::string_view text) const;
    int breaks() const;
    int framing_errors() const;

    double bit_ns() const;

  private:
    void on_byte(Nanoseconds time, uint8_t byte);
    void frame_command(Nanoseconds time);
    McuCommandHandler *claimant(int *length) const;
    void answer(Nanoseconds time, std::vector<uint8_t> reply);
    bool reply_fault_active() const;
    std::vector<uint8_t> apply_reply_faults(std::vector<uint8_t> reply);

    int tx_gpio_;
    int rx_gpio_;
    McuConfig config_;
    McuFaults faults_;
    McuIdentity identity_;
    McuSettings settings_;
    std::vector<McuCommandHandler *> handlers_;
    std::unique_ptr<UartReceiver> receiver_;
    std::unique_ptr<UartTransmitter> transmitter_;
    std::mt19937 random_;
    uint32_t seeded_with_ = 0;

    std::vector<uint8_t> pending_;
    Nanoseconds last_byte_time_ = 0;
    bool answered_early_ = false;
    std::vector<uint8_t> last_reply_;

    std::vector<McuByte> received_;
    std::vector<McuCommand> commands_;
    std::vector<McuReply> replies_;
};

} // namespace vxsim
