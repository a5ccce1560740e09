// Intel HEX checking: syntax, checksums, and the records the driver can take in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board_facts/firmware_image.h"

namespace vornalux {

// The image the driver assembles: a data record is kept only while it ends below this
// address, so 15998 is the highest address a file can fill.
constexpr uint32_t kImageSize = FIRMWARE_IMAGE_SIZE;
constexpr uint32_t kModelTagAddress = FIRMWARE_MODEL_TAG_ADDRESS;
// The driver parses a record into a buffer of this many data bytes.
constexpr size_t kMaxRecordData = 32;

enum RecordType : uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegment = 0x02,
    kStartSegment = 0x03,
    kExtendedLinear = 0x04,
    kStartLinear = 0x05,
};

struct HexRecord {
    int line = 0; // in the file, from 1
    uint8_t type = 0;
    uint16_t address = 0; // the record's own load address field
    std::vector<uint8_t> data;
    std::string text; // ":LLAAAATT...CC" as written, without the line end
    // For types 02 and 04: the base they set for the data records after them.
    uint32_t base() const;
};

// A whole file that passed: its records in order, the end-of-file record last.
struct HexFile {
    std::vector<HexRecord> records;
    // The byte a file leaves at an image address (the last record to write it wins).
    std::optional<uint8_t> byte_at(uint32_t address) const;
};

struct HexProblem {
    int line = 0; // 0: the file as a whole
    std::string what;
    bool srecord = false; // the file is in S-record form, convertible to Intel HEX
};

// An image address as every message writes it: "0x05BE".
std::string address_text(uint64_t address);

struct HexCheck {
    std::optional<HexFile> file;
    HexProblem problem; // when file is empty
};

HexCheck check_hex(std::string_view text);

} // namespace vornalux
