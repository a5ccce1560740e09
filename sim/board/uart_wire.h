// Both ends of a standard 8N1 UART as the MCU's hardware has them, on lines of the simulated
// kernel: a receiver that watches a line's level and a transmitter that drives one. Each runs
// on its own bit clock, which need not match the other side's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/kernel/sim_kernel.h"

namespace vxsim {

constexpr int kUartFrameBits = 10; // start, 8 data bits, stop

// Decodes frames from the level of one line. A frame begins at a falling edge; the start bit
// is checked at its middle (a high level there is a false start). A line still low at the
// stop bit's middle is a break when the data bits were all 0 and a framing error otherwise;
// either way the byte is dropped and, as after power-up, the receiver resynchronises only
// once the line has idled high for a whole frame time.
class UartReceiver {
  public:
    // Called at the middle of a good stop bit.
    using ByteHandler = std::function<void(Nanoseconds time, uint8_t byte)>;
    // The receiver's bit time, asked at each frame start so a clock change takes effect.
    using BitTime = std::function<double()>;

    UartReceiver(int gpio, BitTime bit_ns, ByteHandler on_byte);
    ~UartReceiver();
    UartReceiver(const UartReceiver &) = delete;
    UartReceiver &operator=(const UartReceiver &) = delete;

    int breaks() const { return breaks_; }
    int framing_errors() const { return framing_errors_; }
    int false_starts() const { return false_starts_; }

  private:
    enum class State { WaitIdle, Ready, InFrame };
    void on_edge(Nanoseconds time, int level);
    void start_frame(Nanoseconds time);
    void schedule_sample(int index);
    void sample(int index);
    void end_frame(int level);
    bool idled_long_enough(Nanoseconds time) const;

    int gpio_;
    BitTime bit_ns_;
    ByteHandler on_byte_;
    size_t watcher_slot_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    State state_ = State::WaitIdle;
    std::optional<Nanoseconds> high_since_;
    Nanoseconds frame_start_ = 0;
    double frame_bit_ns_ = 0;
    int shift_ = 0;
    int breaks_ = 0;
    int framing_errors_ = 0;
    int false_starts_ = 0;
};

// Drives frames onto a line the driver reads. Bytes handed over while earlier ones are still
// on the wire follow them.
//
// A spike is a short low pulse laid over the line; when it ends the line takes the level the
// transmitter drives there. Without a plan that is the idle level, right only for a spike on
// an idle line; a transmitter that keeps its plan (every level it has scheduled, dropped
// once passed) gives back the level of the frame under the spike.
class UartTransmitter {
  public:
    UartTransmitter(int gpio, std::function<double()> bit_ns);
    ~UartTransmitter();
    UartTransmitter(const UartTransmitter &) = delete;
    UartTransmitter &operator=(const UartTransmitter &) = delete;

    void keep_plan(bool keep) { keeps_plan_ = keep; }

    // Starts the bytes at `start` or when the wire is free, whichever is later; before byte
    // j the line idles for stall_before[j] (when given). Returns the time the last stop bit
    // ends.
    Nanoseconds send(Nanoseconds start, const std::vector<uint8_t> &bytes,
                     const std::vector<Nanoseconds> &stall_before = {});
    void spike(Nanoseconds at, Nanoseconds width);
    Nanoseconds busy_until() const { return busy_until_; }
    // The level the transmitter drives at `t` (1 where nothing is planned).
    int planned_level(Nanoseconds t) const;

  private:
    void drive_at(Nanoseconds at, int level);
    void forget_passed_plan();

    int gpio_;
    std::function<double()> bit_ns_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Nanoseconds busy_until_ = 0;
    bool keeps_plan_ = false;
    std::map<Nanoseconds, int> plan_;
};

} // namespace vxsim
