// The simulated MCU on the board's serial lines. It sees only the level of the driver's
// transmit line and drives only the driver's receive line.
//
// A standard UART on its own clock decodes the driver's frames; a framer collects bytes from
// an 'X' on and hands each complete command to the first handler that claims it; the reply
// goes back on the receive line after a turnaround delay. The firmware's identity query and
// its settings are handled by default; the boot loader plugs in with add_handler.
//
// Two fault records act here: the MCU's own (McuFaults: deaf, mute, wrong replies, a clock
// that runs off) and the wire's (WireFaults: bytes lost or repeated, resets, spikes). Each
// draws from its own random stream, seeded by the board from its one fault seed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/mcu_command_handler.h"
#include "sim/board/mcu_identity.h"
#include "sim/board/mcu_settings.h"
#include "sim/board/wire_faults.h"
#include "sim/kernel/sim_kernel.h"

namespace vxsim {

class UartReceiver;
class UartTransmitter;

// How the MCU drives its transmit line. kFrames schedules each frame's levels and forgets
// them; kPlanned also keeps every level it has yet to drive, so that a spike laid over a
// frame gives the line back the level of that frame (the wire faults' spikes need it).
enum class McuTransmitter { kFrames, kPlanned };

struct McuConfig {
    int bit_rate = 1200;
    McuTransmitter transmitter = McuTransmitter::kFrames;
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
    std::vector<uint8_t> command;            // the command it answers
    WireFault wire_fault = WireFault::kNone; // the wire fault laid on it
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
    WireFaults &wire_faults() { return wire_faults_; }
    // The seeds of the MCU's and the wire's random streams; the streams restart from them.
    void seed_streams(uint32_t mcu_seed, uint32_t wire_seed);
    // While an MCU reset by a wire fault restarts, it hears nothing.
    bool deaf() const { return Kernel::instance().now() < deaf_until_; }
    // A spike on the receive line, as a wire fault lays it (right under a frame only with
    // the kPlanned transmitter).
    void spike_receive_line(Nanoseconds at, Nanoseconds width);

    // When set, it decides the answer to every command from the handler's reply (nullopt:
    // no answer); the handler has seen the command all the same. For the fuzz targets,
    // whose input is the reply.
    std::function<std::optional<std::vector<uint8_t>>(const std::vector<uint8_t> &command,
                                                      std::optional<std::vector<uint8_t>> reply)>
        answer_with;
    McuIdentity &identity() { return identity_; }
    McuSettings &settings() { return settings_; }
    // The model the firmware reports in its identity answer.
    void set_board_model(int model) { identity_.config.model = model; }

    // What happened on the wire, for tests.
    const std::vector<McuByte> &received() const { return received_; }
    const std::vector<McuCommand> &commands() const { return commands_; }
    const std::vector<McuReply> &replies() const { return replies_; }
    const std::vector<Nanoseconds> &spikes() const { return spikes_; }
    int count_commands(std::string_view text) const;
    int breaks() const;
    int framing_errors() const;

    double bit_ns() const;

  private:
    using Bytes = std::vector<uint8_t>;
    void on_byte(Nanoseconds time, uint8_t byte);
    void frame_command(Nanoseconds time);
    McuCommandHandler *claimant(int *length) const;
    void complete(Nanoseconds time, McuCommandHandler *handler);
    void answer(Nanoseconds time, const Bytes &command, Bytes reply);
    void send(Nanoseconds start, const Bytes &command, const Bytes &reply, WireFault fault,
              const std::vector<Nanoseconds> &stalls = {});
    UartTransmitter &transmitter();
    bool reply_fault_active() const;
    Bytes apply_reply_faults(Bytes reply);

    // The wire's faults (sim_mcu_wire_faults.cpp).
    void draw_command_faults();
    bool wire_faulting(WireFault kind) const;
    size_t pick(size_t n);
    bool reset_in_command(Nanoseconds time);
    void maybe_answer_early_on_wire(Nanoseconds time);
    WireFault take_wire_fault();
    std::vector<Nanoseconds> lay_wire_fault(WireFault fault, Nanoseconds time, Nanoseconds *start,
                                            const Bytes &command, Bytes &reply);
    std::vector<Nanoseconds> late_end_stalls(Nanoseconds time, Nanoseconds start,
                                             const Bytes &command, size_t reply_size) const;
    void reset_in_reply(Nanoseconds start, Bytes &reply);
    void lay_spikes(Nanoseconds time, size_t reply_size);

    int tx_gpio_;
    int rx_gpio_;
    McuConfig config_;
    McuFaults faults_;
    WireFaults wire_faults_;
    McuIdentity identity_;
    McuSettings settings_;
    std::vector<McuCommandHandler *> handlers_;
    std::unique_ptr<UartReceiver> receiver_;
    std::unique_ptr<UartTransmitter> transmitter_;
    std::mt19937 random_{1};      // the MCU's own faults
    std::mt19937 wire_random_{1}; // the wire's

    Bytes pending_;
    Nanoseconds last_byte_time_ = 0;
    bool answered_early_ = false;
    Bytes last_command_;
    Bytes last_reply_;

    // Where the wire faults strike the command being received.
    Nanoseconds deaf_until_ = 0;
    size_t early_at_byte_ = 0;
    bool reset_in_reply_ = false;
    size_t reset_at_byte_ = 0;

    std::vector<McuByte> received_;
    std::vector<McuCommand> commands_;
    std::vector<McuReply> replies_;
    std::vector<Nanoseconds> spikes_;
};

} // namespace vxsim
