// Packet layouts of the secure element's Read command and its answer, as the device's
// command packet format defines them.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vornalux::atecc {

// The single byte written before a command; it brings the device out of sleep.
inline constexpr uint8_t kWakeByte = 0x00;

// Read command: word address, count, opcode, zone, 2 address bytes, 2 CRC bytes.
inline constexpr size_t kCommandLength = 8;
inline constexpr size_t kCommandWordAddressIndex = 0;
inline constexpr size_t kCommandCountIndex = 1;
inline constexpr size_t kCommandOpcodeIndex = 2;
inline constexpr size_t kCommandZoneIndex = 3;
inline constexpr size_t kCommandAddressIndex = 4; // two bytes, low first
inline constexpr size_t kCommandCrcIndex = 6;     // two bytes, low first
inline constexpr uint8_t kWordAddressCommand = 0x03;
inline constexpr uint8_t kOpcodeRead = 0x02;
inline constexpr uint8_t kZoneConfig32Bytes = 0x80; // configuration zone, 32-byte read
inline constexpr uint8_t kCommandCount = kCommandLength - 1;

// The CRC covers the count byte through the last parameter byte.
inline constexpr size_t kCommandCrcFirst = kCommandCountIndex;
inline constexpr size_t kCommandCrcLength = kCommandCrcIndex - kCommandCrcFirst;

// Read command for the first 32-byte block of the configuration zone; its CRC is 0xAD09.
inline constexpr uint8_t kReadConfigBlock0[kCommandLength] = {
    kWordAddressCommand, kCommandCount, kOpcodeRead, kZoneConfig32Bytes, 0x00, 0x00, 0x09, 0xAD,
};

// Answer: count byte, 32 data bytes, 2 CRC bytes (low first) over count and data.
inline constexpr size_t kBlockLength = 32;
inline constexpr size_t kResponseCountIndex = 0;
inline constexpr size_t kResponseDataIndex = 1;
inline constexpr size_t kResponseCrcIndex = kResponseDataIndex + kBlockLength;
inline constexpr size_t kResponseLength = kResponseCrcIndex + 2;
inline constexpr size_t kResponseCrcLength = kResponseCrcIndex; // bytes 0 .. 32

// The serial number sits in configuration bytes 0..3 and 8..12.
inline constexpr size_t kSerialLength = 9;
inline constexpr size_t kSerialFirstPart = 4;
inline constexpr size_t kSerialFirstOffset = 0;
inline constexpr size_t kSerialSecondOffset = 8;

static_assert(kCommandLength == 8);
static_assert(kCommandCrcIndex + 2 == kCommandLength);
static_assert(kCommandCrcLength == 5);
static_assert(kResponseLength == 35);
static_assert(kResponseCrcLength == 33);
static_assert(kSerialFirstOffset + kSerialFirstPart <= kSerialSecondOffset);
static_assert(kSerialSecondOffset + (kSerialLength - kSerialFirstPart) <= kBlockLength);

} // namespace vornalux::atecc
