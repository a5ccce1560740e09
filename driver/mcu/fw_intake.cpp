// The write handler of mcu/fw_install: reassembles record lines across write calls and
// builds the firmware image; the end-of-file record starts the flashing run.
#include "driver/mcu/firmware.h"
#include "driver/mcu/mcu_link.h"

namespace vornalux {

constinit uint8_t fwBytes[kFwImageSize] = {};
constinit int fwMaxAddr = 0;
constinit char fwLine[kFwLineSize] = {};
constinit int fwLineIdx = 0;
constinit int fwProgress = 0;
constinit bool fwLinePending = false;

namespace {

constexpr char kStartLine[] = ":020000040000FA";
constexpr size_t kStartLineLength = sizeof(kStartLine) - 1;
static_assert(kStartLineLength == 15);

constexpr int kTypeData = 0x00;
constexpr int kTypeEndOfFile = 0x01;
constexpr int kTypeSegmentAddress = 0x02;
constexpr int kTypeLinearAddress = 0x04;
constexpr int64_t kSegmentFactor = 16;
constexpr int64_t kLinearFactor = 65536;

// Outcome of one line: go on with the text, or end the call with a result.
constexpr int kNextLine = 1;
constexpr int kInstalled = 2;

struct IntakeCall {
    const char *text;
    size_t count;
    size_t scan; // index of the next character to examine
    // 64 bits: a linear address of 0x8000 and up puts a record at 2^31 or beyond, which
    // must still compare as outside the image.
    int64_t extendedAddress;
};

void startImage() {
    vxk_printk(VXK_LOG_INFO, "vornalux: loading firmware file...\n");
    fwLineIdx = 0;
    fwLinePending = false;
    fwMaxAddr = 0;
    vxk_memset(fwBytes, 0xFF, sizeof(fwBytes));
}

void dropLine() {
    fwLineIdx = 0;
    fwLinePending = false;
}

int refuseLongLine() {
    vxk_printk(VXK_LOG_ERR, "vornalux: invalid hex file - line too long\n");
    dropLine();
    return -VXK_EINVAL;
}

long waitForData(size_t count) {
    vxk_printk(VXK_LOG_INFO, "vornalux: waiting for data...\n");
    return static_cast<long>(count);
}

// Moves the scan past the next ':'; false when the text holds none.
bool findLineStart(IntakeCall &call) {
    while (call.scan < call.count) {
        if (call.text[call.scan++] == ':') {
            fwLinePending = true;
            return true;
        }
    }
    return false;
}

// The first '\n' of the rest of the text, or only when there is none its first '\r'.
const char *findLineEnd(const char *rest) {
    const char *end = vxk_strchr(rest, '\n');
    return end != nullptr ? end : vxk_strchr(rest, '\r');
}

// Appends text to the pending line; the line text never outgrows fwLine.
int appendToLine(const char *text, size_t length) {
    if (static_cast<size_t>(fwLineIdx) + length > static_cast<size_t>(kFwLineTextMax))
        return refuseLongLine();
    vxk_memcpy(fwLine + fwLineIdx, text, length);
    fwLineIdx += static_cast<int>(length);
    fwLine[fwLineIdx] = '\0';
    return 0;
}

// The call ends inside a line: keep what it holds, so the next call can complete it.
long holdPartialLine(const IntakeCall &call) {
    const char *rest = call.text + call.scan;
    int rc = appendToLine(rest, vxk_strlen(rest));
    return rc < 0 ? rc : waitForData(call.count);
}

void storeData(const FwRecord &record, int64_t extendedAddress) {
    int64_t address = record.address + extendedAddress;
    // The image's last index is never written: 15998 is the highest a record reaches.
    if (address + record.length >= kFwImageSize)
        return;
    vxk_memcpy(fwBytes + address, record.data, static_cast<size_t>(record.length));
    int last = static_cast<int>(address + record.length - 1);
    if (last > fwMaxAddr)
        fwMaxAddr = last;
}

int setExtendedAddress(const FwRecord &record, int64_t factor, IntakeCall &call) {
    if (record.length != 2) {
        vxk_printk(VXK_LOG_ERR, "vornalux: invalid hex file - bad address record\n");
        return -VXK_EINVAL;
    }
    call.extendedAddress = (record.data[0] * 256 + record.data[1]) * factor;
    return kNextLine;
}

int applyRecord(const FwRecord &record, IntakeCall &call) {
    switch (record.type) {
    case kTypeData:
        storeData(record, call.extendedAddress);
        return kNextLine;
    case kTypeEndOfFile: {
        int rc = fwFlash();
        return rc < 0 ? rc : kInstalled;
    }
    case kTypeSegmentAddress:
        return setExtendedAddress(record, kSegmentFactor, call);
    case kTypeLinearAddress:
        return setExtendedAddress(record, kLinearFactor, call);
    default:
        vxk_printk(VXK_LOG_INFO, "vornalux: ignored record type %d\n", record.type);
        return kNextLine;
    }
}

// Completes the pending line up to its end, parses it and acts on it. The scan stays where
// it is: the next ':' search walks over the line's own characters.
int takeLine(IntakeCall &call, const char *end) {
    const char *start = call.text + call.scan;
    int rc = appendToLine(start, static_cast<size_t>(end - start));
    if (rc < 0)
        return rc;
    dropLine();
    FwRecord record;
    rc = fwParseRecord(&record);
    return rc < 0 ? rc : applyRecord(record, call);
}

long intakeText(const char *text, size_t count) {
    IntakeCall call{text, count, 0, 0};
    while (fwLinePending || findLineStart(call)) {
        const char *end = findLineEnd(call.text + call.scan);
        if (end == nullptr)
            return holdPartialLine(call);
        int rc = takeLine(call, end);
        if (rc != kNextLine)
            return rc == kInstalled ? static_cast<long>(count) : rc;
    }
    return waitForData(count);
}

void setProgressZero() {
    // Read by the progress file without the lock.
    __atomic_store_n(&fwProgress, 0, __ATOMIC_RELAXED);
}

} // namespace

long fwInstall_store(struct vxk_device *, struct vxk_attribute *, const char *buf, size_t count) {
    if (VXK_WARN_ON(buf == nullptr || buf[count] != '\0'))
        return -VXK_EINVAL;
    int rc = mcuLock();
    if (rc < 0)
        return rc;
    setProgressZero();
    if (vxk_strncmp(buf, kStartLine, kStartLineLength) == 0)
        startImage();
    long result = count == 0 ? waitForData(0) : intakeText(buf, count);
    vxk_mutex_unlock(&mcuMutex);
    return result;
}

} // namespace vornalux
