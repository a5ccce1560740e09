#include <vornalux/hex_check.h>

#include <cstdio>

namespace vornalux {
namespace {

// LL, AAAA, TT and CC: a record has at least these five bytes.
constexpr size_t kRecordOverhead = 5;

struct Failed {
    std::string what;
    bool srecord = false;
};

std::string hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Lines end at "\r\n", "\n" or a lone "\r".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::string_view trim_end(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

// S0 to S9 begin the records of an S-record file, the other common form of firmware files.
bool is_srecord(std::string_view line) {
    return line.size() > 1 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9';
}

std::vector<uint8_t> decode(std::string_view line) {
    if (is_srecord(line))
        throw Failed{"an S-record line: this is an S-record file, not Intel HEX", true};
    if (line.empty() || line[0] != ':')
        throw Failed{"not a record: a record line starts with ':'"};
    std::string_view digits = line.substr(1);
    for (size_t i = 0; i < digits.size(); ++i)
        if (digit_value(digits[i]) < 0)
            throw Failed{"'" + std::string(1, digits[i]) + "' at column " + std::to_string(i + 2) +
                         " is not a hex digit"};
    if (digits.size() % 2 != 0)
        throw Failed{"an odd number of hex digits"};
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(
            static_cast<uint8_t>(digit_value(digits[i]) * 16 + digit_value(digits[i + 1])));
    if (bytes.size() < kRecordOverhead)
        throw Failed{"too short for a record"};
    return bytes;
}

void check_sum(const std::vector<uint8_t> &bytes) {
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        sum += bytes[i];
    unsigned needed = (0x100 - (sum & 0xFF)) & 0xFF;
    if (bytes.back() != needed)
        throw Failed{"checksum error: the record has " + hex2(bytes.back()) + ", its bytes need " +
                     hex2(needed)};
}

HexRecord parse_record(std::string_view line, int number) {
    std::vector<uint8_t> bytes = decode(line);
    size_t length = bytes[0];
    if (bytes.size() != length + kRecordOverhead)
        throw Failed{"the length field says " + std::to_string(length) +
                     " data bytes, the line holds " +
                     std::to_string(bytes.size() - kRecordOverhead)};
    check_sum(bytes);
    HexRecord record;
    record.line = number;
    record.address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    record.type = bytes[3];
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    record.text = std::string(line);
    return record;
}

void check_type(const HexRecord &r) {
    size_t n = r.data.size();
    auto wrong_length = [&](const char *name, size_t wanted) {
        return Failed{std::string(name) + " record with " + std::to_string(n) +
                      " data bytes instead of " + std::to_string(wanted)};
    };
    switch (r.type) {
    case kData:
        if (n > kMaxRecordData)
            throw Failed{std::to_string(n) +
                         " data bytes in one record; the driver takes at most " +
                         std::to_string(kMaxRecordData)};
        return;
    case kEndOfFile:
        if (n != 0)
            throw wrong_length("end-of-file", 0);
        return;
    case kExtendedSegment:
    case kExtendedLinear:
        if (n != 2)
            throw wrong_length("extended address", 2);
        return;
    case kStartSegment:
    case kStartLinear:
        if (n != 4)
            throw wrong_length("start address", 4);
        return;
    default:
        throw Failed{"record type " + hex2(r.type) + " is not one of 00 to 05"};
    }
}

// 64 bits: an extended linear base of 0x8000 or more must not wrap into the image.
void check_inside_image(const HexRecord &r, uint64_t base) {
    if (r.type != kData || r.data.empty())
        return;
    uint64_t first = base + r.address;
    uint64_t last = first + r.data.size() - 1;
    if (last < kImageSize - 1)
        return;
    throw Failed{"data at " + address_text(first) + " to " + address_text(last) +
                 " lies outside the image (" + address_text(0) + " to " +
                 address_text(kImageSize - 2) + ")"};
}

} // namespace

std::string address_text(uint64_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(address));
    return text;
}

uint32_t HexRecord::base() const {
    uint32_t value = static_cast<uint32_t>(data[0] << 8 | data[1]);
    return type == kExtendedSegment ? value << 4 : value << 16;
}

std::optional<uint8_t> HexFile::byte_at(uint32_t address) const {
    std::optional<uint8_t> found;
    uint64_t base = 0;
    for (const HexRecord &r : records) {
        if (r.type == kExtendedSegment || r.type == kExtendedLinear)
            base = r.base();
        uint64_t first = base + r.address;
        if (r.type == kData && address >= first && address < first + r.data.size())
            found = r.data[address - first];
    }
    return found;
}

HexCheck check_hex(std::string_view text) {
    HexFile file;
    std::vector<std::string_view> lines = split_lines(text);
    uint64_t base = 0;
    bool ended = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        int number = static_cast<int>(i) + 1;
        std::string_view line = trim_end(lines[i]);
        if (line.empty())
            continue;
        if (ended)
            return {std::nullopt, {number, "records after the end-of-file record"}};
        try {
            HexRecord record = parse_record(line, number);
            check_type(record);
            check_inside_image(record, base);
            if (record.type == kExtendedSegment || record.type == kExtendedLinear)
                base = record.base();
            ended = record.type == kEndOfFile;
            file.records.push_back(std::move(record));
        } catch (const Failed &failed) {
            return {std::nullopt, {number, failed.what, failed.srecord}};
        }
    }
    if (file.records.empty())
        return {std::nullopt, {0, "no records: not an Intel HEX file"}};
    if (!ended)
        return {std::nullopt, {0, "no end-of-file record: the file is cut short"}};
    return {std::move(file), {}};
}

} // namespace vornalux
