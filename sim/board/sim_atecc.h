// The simulated ATECC secure element on the I2C bus.
//
// A state model: it sleeps until it sees the wake byte, takes one Read command of the first
// configuration block, checks its bytes and CRC, and answers from its configuration zone
// with count and CRC. It sees only I2C transfers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "sim/kernel/sim_kernel.h"

namespace vxsim {

// Every fault of the simulated secure element, in one place.
struct SimAteccFaults {
    bool no_acknowledge = false; // every transfer fails as unacknowledged
    int short_write_by = 0;      // a command write reports this many bytes fewer
    int short_read_by = 0;       // an answer read delivers this many bytes fewer
    uint16_t crc_error = 0;      // XORed into the answer's CRC: 0x0001 low byte, 0x0100 high
    bool swap_crc = false;       // the answer carries its CRC high byte first
    // Wake-ups (attempts) counted from 1 across the device's life; before this one the
    // device does not acknowledge anything, as if not yet powered.
    int answer_from_attempt = 1;
    // A count byte other than the answer's length; the CRC is computed over it.
    std::optional<uint8_t> count_byte;
};

class SimAtecc : public I2cDevice {
  public:
    static constexpr int kConfigZoneLength = 128;
    static constexpr int kErrorNoAcknowledge = -6; // -ENXIO, as an I2C adapter reports it

    SimAtecc();
    int write(const uint8_t *buf, int count) override;
    int read(uint8_t *buf, int count) override;

    // Bytes 0..3 and 8..12 of the configuration zone; written into it at each answer.
    std::array<uint8_t, 9> serial{};
    SimAteccFaults faults;

    // What the device has seen, for tests.
    int wake_count() const { return wake_count_; }
    int commands_accepted() const { return commands_accepted_; }
    int commands_rejected() const { return commands_rejected_; }
    int answers() const { return answers_; }

    // The first 32 configuration bytes as the device holds them now (with `serial`).
    std::array<uint8_t, 32> config_block() const;

  private:
    enum class State { Asleep, Awake, AnswerReady };
    bool acknowledges() const;
    bool command_is_valid(const uint8_t *buf, int count) const;
    void prepare_answer();
    void prepare_status(uint8_t status);

    std::array<uint8_t, kConfigZoneLength> config_{};
    std::array<uint8_t, 35> answer_{};
    State state_ = State::Asleep;
    int wake_count_ = 0;
    int commands_accepted_ = 0;
    int commands_rejected_ = 0;
    int answers_ = 0;
};

// The 18 hex digits of a serial number (either case), as the tool's --atecc-serial takes it.
std::optional<std::array<uint8_t, 9>> parse_atecc_serial(std::string_view hex);

// The device's CRC-16, computed here independently of the driver.
uint16_t atecc_crc16(const uint8_t *data, size_t length);

} // namespace vxsim
