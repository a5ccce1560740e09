// The I2C probe: reads the serial number out of the secure element's configuration zone.
#include "driver/secelem/atecc.h"
#include "driver/secelem/atecc_protocol.h"

namespace vornalux {

using namespace atecc;

constinit Atecc _atecc = {};

namespace {

constexpr int kAttempts = 10;
constexpr unsigned int kWakeDelayMs = 1;    // the device needs a moment after waking
constexpr unsigned int kCommandDelayMs = 1; // execution time of a Read
constexpr unsigned int kRetryDelayMs = 10;  // lets the device fall back asleep and recover

static_assert(sizeof(Atecc::serial) == kSerialLength);

// Writes a copy: the transfer call takes a mutable buffer, the command table is constant.
bool sendReadCommand(struct vxk_i2c_client *client) {
    uint8_t command[kCommandLength];
    vxk_memcpy(command, kReadConfigBlock0, sizeof(command));
    return vxk_i2c_transfer_buffer_flags(client, command, kCommandLength, 0) ==
           static_cast<int>(kCommandLength);
}

// The count byte is not checked on its own: the CRC covers it.
bool responseCrcMatches(const uint8_t *response) {
    uint16_t crc = ateccCrc16(response, kResponseCrcLength);
    return response[kResponseCrcIndex] == static_cast<uint8_t>(crc & 0xFF) &&
           response[kResponseCrcIndex + 1] == static_cast<uint8_t>(crc >> 8);
}

// One wake, command and answer; true when `response` holds an answer with a correct CRC.
bool readConfigBlock(struct vxk_i2c_client *client, uint8_t *response) {
    uint8_t wake = kWakeByte;
    // A sleeping device may not acknowledge its wake-up, so the result says nothing.
    (void)vxk_i2c_transfer_buffer_flags(client, &wake, 1, 0);
    vxk_msleep(kWakeDelayMs);
    if (!sendReadCommand(client))
        return false;
    vxk_msleep(kCommandDelayMs);
    if (vxk_i2c_transfer_buffer_flags(client, response, kResponseLength, VXK_I2C_M_RD) !=
        static_cast<int>(kResponseLength))
        return false;
    return responseCrcMatches(response);
}

void storeSerial(const uint8_t *response) {
    const uint8_t *config = response + kResponseDataIndex;
    vxk_memcpy(_atecc.serial, config + kSerialFirstOffset, kSerialFirstPart);
    vxk_memcpy(_atecc.serial + kSerialFirstPart, config + kSerialSecondOffset,
               kSerialLength - kSerialFirstPart);
    _atecc.valid = true;
}

} // namespace

int _atecc_i2c_probe(struct vxk_i2c_client *client) {
    if (VXK_WARN_ON(client == nullptr))
        return -VXK_ENODEV;
    uint8_t response[kResponseLength] = {};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (readConfigBlock(client, response)) {
            storeSerial(response);
            return 0;
        }
        vxk_msleep(kRetryDelayMs);
    }
    return -1;
}

} // namespace vornalux
