// Parsing one Intel HEX record from the line text in fwLine.
#include "driver/mcu/firmware.h"

namespace vornalux {
namespace {

constexpr int kLengthPos = 0;
constexpr int kHeaderPositions[] = {kLengthPos, 2, 4, 6}; // length, address high, low, type

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

int nextByte(int pos) {
    if (VXK_WARN_ON(pos < 0))
        return -1;
    if (static_cast<size_t>(pos) + 2 > vxk_strlen(fwLine)) {
        vxk_printk(VXK_LOG_ERR, "vornalux: invalid hex file - reached end of line\n");
        return -1;
    }
    int high = hexDigitValue(fwLine[pos]);
    int low = hexDigitValue(fwLine[pos + 1]);
    if (low < 0 || high < 0) {
        vxk_printk(VXK_LOG_ERR, "vornalux: invalid hex file - illegal character\n");
        return -1;
    }
    return high * 16 + low;
}

// Every header pair is parsed, so each bad one gets its own message.
static bool parseHeader(int header[4]) {
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
        header[i] = nextByte(kHeaderPositions[i]);
        ok = ok && header[i] >= 0;
    }
    return ok;
}

// The data pairs and the checksum pair; sum already holds the header bytes.
static int parseDataAndChecksum(FwRecord *record, unsigned sum) {
    for (int k = 0; k < record->length; ++k) {
        int value = nextByte(kFwRecordHeaderChars + 2 * k);
        if (value < 0)
            return -VXK_EINVAL;
        record->data[k] = static_cast<uint8_t>(value);
        sum += value;
    }
    int checksum = nextByte(kFwRecordHeaderChars + 2 * record->length);
    if (checksum < 0)
        return -VXK_EINVAL;
    if (((sum + checksum) & 0xFF) != 0) {
        vxk_printk(VXK_LOG_ERR, "vornalux: invalid hex file - checksum error\n");
        return -VXK_EINVAL;
    }
    return 0;
}

int fwParseRecord(FwRecord *record) {
    int header[4];
    if (!parseHeader(header))
        return -VXK_EINVAL;
    // The data buffer holds 32 bytes; a longer record is refused before any byte is stored.
    if (header[0] > kFwRecordDataMax) {
        vxk_printk(VXK_LOG_ERR, "vornalux: invalid hex file - record too long\n");
        return -VXK_EINVAL;
    }
    record->length = header[0];
    record->address = header[1] * 256 + header[2];
    record->type = header[3];
    return parseDataAndChecksum(record, header[0] + header[1] + header[2] + header[3]);
}

} // namespace vornalux
