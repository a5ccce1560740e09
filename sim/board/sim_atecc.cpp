#include "sim/board/sim_atecc.h"

#include <algorithm>

namespace vxsim {

namespace {

constexpr uint8_t kWakeByte = 0x00;
constexpr int kCommandLength = 8;
constexpr uint8_t kReadConfigBlock0[] = {0x03, 0x07, 0x02, 0x80, 0x00, 0x00};
constexpr int kAnswerLength = 35;
constexpr int kBlockLength = 32;
// The short status packet a device answers a bad command with: count, status, CRC.
constexpr int kStatusLength = 4;
constexpr uint8_t kStatusParseError = 0x03;
constexpr uint8_t kStatusCrcError = 0xFF;
constexpr uint8_t kIdleBus = 0xFF; // what a read sees past the end of the device's data

// A plausible configuration: revision bytes, I2C enabled, address 0x60 (0xC0 on the wire).
constexpr int kRevisionOffset = 4;
constexpr uint8_t kRevision[] = {0x00, 0x00, 0x60, 0x03};
constexpr int kI2cEnableOffset = 14;
constexpr int kI2cAddressOffset = 16;

void put_crc(uint8_t *packet, int crc_index) {
    uint16_t crc = atecc_crc16(packet, crc_index);
    packet[crc_index] = static_cast<uint8_t>(crc & 0xFF);
    packet[crc_index + 1] = static_cast<uint8_t>(crc >> 8);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Computed by the reflected route (right-shifting register, reversed polynomial 0xA001),
// which equals the device's left-shifting register with its result bit-reversed; the
// reversal is undone at the end. A route of its own, so it checks the driver's.
uint16_t atecc_crc16(const uint8_t *data, size_t length) {
    uint16_t reflected = 0;
    for (size_t i = 0; i < length; ++i) {
        reflected ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            reflected = (reflected & 1) ? (reflected >> 1) ^ 0xA001 : reflected >> 1;
    }
    uint16_t crc = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (reflected & (1u << bit))
            crc |= static_cast<uint16_t>(1u << (15 - bit));
    return crc;
}

std::optional<std::array<uint8_t, 9>> parse_atecc_serial(std::string_view hex) {
    std::array<uint8_t, 9> serial{};
    if (hex.size() != serial.size() * 2)
        return std::nullopt;
    for (size_t i = 0; i < serial.size(); ++i) {
        int high = hex_digit(hex[2 * i]);
        int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        serial[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return serial;
}

SimAtecc::SimAtecc() : serial{0x01, 0x23, 0x6B, 0x9A, 0x5C, 0x0E, 0x47, 0xD1, 0xEE} {
    std::copy(std::begin(kRevision), std::end(kRevision), config_.begin() + kRevisionOffset);
    config_[kI2cEnableOffset] = 0x01;
    config_[kI2cAddressOffset] = 0xC0;
}

std::array<uint8_t, 32> SimAtecc::config_block() const {
    std::array<uint8_t, kConfigZoneLength> config = config_;
    std::copy(serial.begin(), serial.begin() + 4, config.begin());
    std::copy(serial.begin() + 4, serial.end(), config.begin() + 8);
    std::array<uint8_t, 32> block{};
    std::copy(config.begin(), config.begin() + kBlockLength, block.begin());
    return block;
}

bool SimAtecc::acknowledges() const {
    return !faults.no_acknowledge && wake_count_ >= faults.answer_from_attempt;
}

bool SimAtecc::command_is_valid(const uint8_t *buf, int count) const {
    if (count != kCommandLength)
        return false;
    if (!std::equal(std::begin(kReadConfigBlock0), std::end(kReadConfigBlock0), buf))
        return false;
    uint16_t crc = atecc_crc16(buf + 1, kCommandLength - 3);
    return buf[6] == (crc & 0xFF) && buf[7] == (crc >> 8);
}

void SimAtecc::prepare_answer() {
    answer_.fill(kIdleBus);
    answer_[0] = faults.count_byte.value_or(kAnswerLength);
    std::array<uint8_t, 32> block = config_block();
    std::copy(block.begin(), block.end(), answer_.begin() + 1);
    put_crc(answer_.data(), kAnswerLength - 2);
    answer_[kAnswerLength - 2] ^= static_cast<uint8_t>(faults.crc_error & 0xFF);
    answer_[kAnswerLength - 1] ^= static_cast<uint8_t>(faults.crc_error >> 8);
    if (faults.swap_crc)
        std::swap(answer_[kAnswerLength - 2], answer_[kAnswerLength - 1]);
}

void SimAtecc::prepare_status(uint8_t status) {
    answer_.fill(kIdleBus);
    answer_[0] = kStatusLength;
    answer_[1] = status;
    put_crc(answer_.data(), kStatusLength - 2);
}

int SimAtecc::write(const uint8_t *buf, int count) {
    if (count == 1 && buf[0] == kWakeByte) {
        ++wake_count_;
        if (!acknowledges())
            return kErrorNoAcknowledge;
        state_ = State::Awake;
        return 1;
    }
    if (!acknowledges() || state_ == State::Asleep)
        return kErrorNoAcknowledge;
    // A short write is a transfer cut off part way: the device saw no whole command.
    if (faults.short_write_by > 0) {
        ++commands_rejected_;
        state_ = State::Awake;
        return std::max(0, count - faults.short_write_by);
    }
    if (command_is_valid(buf, count)) {
        ++commands_accepted_;
        prepare_answer();
    } else {
        ++commands_rejected_;
        bool crc_only = count == kCommandLength &&
                        std::equal(std::begin(kReadConfigBlock0), std::end(kReadConfigBlock0), buf);
        prepare_status(crc_only ? kStatusCrcError : kStatusParseError);
    }
    state_ = State::AnswerReady;
    return count;
}

int SimAtecc::read(uint8_t *buf, int count) {
    if (!acknowledges() || state_ != State::AnswerReady)
        return kErrorNoAcknowledge;
    int available = std::max(0, kAnswerLength - faults.short_read_by);
    int delivered = std::min(count, available);
    std::copy(answer_.begin(), answer_.begin() + delivered, buf);
    ++answers_;
    state_ = State::Awake; // the answer is consumed
    return delivered;
}

} // namespace vxsim
