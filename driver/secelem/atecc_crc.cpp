// The CRC-16 of the secure element's packets.
#include "driver/secelem/atecc.h"

namespace vornalux {

namespace {

constexpr uint16_t kPolynomial = 0x8005;
constexpr uint16_t kTopBit = 0x8000;

} // namespace

// A left-shifting register fed with each byte's bits least significant first; the register
// itself is not reflected at the end, which is what the device computes.
uint16_t ateccCrc16(const uint8_t *data, size_t length) {
    if (VXK_WARN_ON(data == nullptr && length != 0))
        return 0; // matches no device's CRC, so the response is refused
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        for (uint8_t mask = 0x01; mask != 0; mask = static_cast<uint8_t>(mask << 1)) {
            bool dataBit = (data[i] & mask) != 0;
            bool crcBit = (crc & kTopBit) != 0;
            crc = static_cast<uint16_t>(crc << 1);
            if (dataBit != crcBit)
                crc ^= kPolynomial;
        }
    }
    return crc;
}

} // namespace vornalux
