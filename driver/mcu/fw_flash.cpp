// The flashing run through the MCU's boot loader, and the progress file.
#include "driver/core/board_model.h"
#include "driver/lines/gpio_bean.h"
#include "driver/mcu/firmware.h"
#include "driver/mcu/mcu_link.h"
#include "driver/softuart/soft_uart.h"

namespace vornalux {
namespace {

constexpr char kBootCommand[] = "XBOOT"; // zero-terminated: the exchange logs it as text
constexpr int kBootCommandLength = 5;
constexpr int kBootReplyLength = 7;
constexpr int kBootTimeoutMs = 300;
constexpr int kBlockTimeoutMs = 1000;
constexpr int kWriteReplyLength = 5;
constexpr char kWriteReply[] = "XBWOK";
constexpr char kReadReply[] = "XBR";
static_assert(sizeof(kBootCommand) - 1 == kBootCommandLength);
static_assert(sizeof(kWriteReply) - 1 == kWriteReplyLength);
static_assert(kFwPacketSize < kRxBuffSize, "a read-back reply fits the reply buffer");
// A block command that failed is sent again, whole, up to this many times in all. The boot
// loader allows it: a block it rejected (bad checksum, count or address) leaves its flash as
// it was; a block write that it took puts the same 64 bytes at the same address however often
// it comes; a read changes nothing; and the firmware stays invalid (its head block erased)
// until the head block is written last. The exchange itself already resends a command whose
// reply went missing, so a block may have been written more than once anyway.
constexpr int kBlockTries = 3;

enum class BlockResult { kDone, kFailed, kMismatch };

// A try of a block command: the reply must begin with `expect`. Failures are logged only on
// the last try, with the late bit timers the port met meanwhile when there were any, so that
// a run that loses to a loaded machine says so.
bool blockCommand(int addr, uint8_t *packet, int sendLen, int respLen, const char *expect,
                  bool lastTry) {
    if (lastTry)
        return fwSendCmd(addr, packet, sendLen, respLen, expect);
    return fwExchange(addr, packet, sendLen, respLen, expect) == 0;
}

void logRetry(const char *what, int address, int lateBefore) {
    vxk_printk(VXK_LOG_INFO, "vornalux: FW block 0x%x: %s sent again (late bit timers: %d)\n",
               address, what, raspberry_soft_uart_get_late_timers() - lateBefore);
}

void logLateTimers(int lateBefore) {
    int late = raspberry_soft_uart_get_late_timers() - lateBefore;
    if (late > 0)
        vxk_printk(VXK_LOG_ERR, "vornalux: FW command failed on %d late bit timers\n", late);
}

void setProgress(int percent) {
    // Read by the progress file without the lock; a plain word, written whole.
    __atomic_store_n(&fwProgress, percent, __ATOMIC_RELAXED);
    vxk_printk(VXK_LOG_INFO, "vornalux: progress %d%%\n", percent);
}

// Blocks from kFwBodyStart whose last byte lies at most at raisedMax: those up to the one
// holding the image's highest index, and one more when that index ends its block.
int bodyBlockCount(int raisedMax) {
    int lastOfFirst = kFwBodyStart + kFwBlockSize - 1;
    return raisedMax < lastOfFirst ? 0 : (raisedMax - lastOfFirst) / kFwBlockSize + 1;
}

int bodyBlockAddress(int k) {
    return kFwBodyStart + kFwBlockSize * k;
}

// A run nothing has been sent for yet: the image must name this board's model and its
// blocks must lie within the image (a second end record without a new start line would
// otherwise reach past it).
int checkImage() {
    if (fwMaxAddr <= kFwMaxModelTag) {
        vxk_printk(VXK_LOG_ERR, "vornalux: invalid hex file - no model\n");
        return -VXK_EINVAL;
    }
    int tag = fwBytes[kFwModelTagIndex];
    if (tag != model_num) {
        vxk_printk(VXK_LOG_ERR, "vornalux: invalid hex file - missmatching model %d != %d\n",
                   model_num, tag);
        return -VXK_EINVAL;
    }
    if (bodyBlockAddress(bodyBlockCount(fwMaxAddr + kFwBlockSize)) > kFwImageSize) {
        vxk_printk(VXK_LOG_ERR, "vornalux: invalid hex file - image beyond %d bytes\n",
                   kFwImageSize);
        return -VXK_EINVAL;
    }
    return 0;
}

bool enableBootLoader() {
    vxk_printk(VXK_LOG_INFO, "vornalux: enabling boot loader...\n");
    if (!softUartSendAndWait(reinterpret_cast<const uint8_t *>(kBootCommand), kBootCommandLength,
                             kBootReplyLength, kBootTimeoutMs, true)) {
        vxk_printk(VXK_LOG_ERR, "vornalux: boot loader enable error 1\n");
        return false;
    }
    if (vxk_memcmp(softUartRxBuff, "XBOOTOK", kBootReplyLength) != 0 &&
        vxk_memcmp(softUartRxBuff, "XBOOTIN", kBootReplyLength) != 0) {
        vxk_printk(VXK_LOG_ERR, "vornalux: boot loader enable error 2\n");
        return false;
    }
    vxk_printk(VXK_LOG_INFO, "vornalux: boot loader enabled\n");
    return true;
}

// False for a block outside the image: the run stops rather than send what lies past it.
bool fillBlock(uint8_t *packet, int address) {
    if (VXK_WARN_ON(address < 0 || address + kFwBlockSize > kFwImageSize))
        return false;
    vxk_memcpy(packet + kFwPacketData, fwBytes + address, kFwBlockSize);
    return true;
}

// Up to kBlockTries tries of a block command (attempt(lastTry)); after a failed try that is
// not the last, prepare(result) readies the next one, or gives up by returning false.
template <typename Attempt, typename Prepare>
bool withBlockTries(const char *what, int address, Attempt attempt, Prepare prepare) {
    const int lateBefore = raspberry_soft_uart_get_late_timers();
    for (int tryNumber = 1;; ++tryNumber) {
        const bool lastTry = tryNumber == kBlockTries;
        const BlockResult result = attempt(lastTry);
        if (result == BlockResult::kDone)
            return true;
        if (lastTry) {
            logLateTimers(lateBefore);
            return false;
        }
        logRetry(what, address, lateBefore);
        if (!prepare(result))
            return false;
    }
}

bool writeBlock(uint8_t *packet, int address) {
    return withBlockTries(
        "write", address,
        [&](bool lastTry) {
            return blockCommand(address, packet, kFwPacketSize, kWriteReplyLength, kWriteReply,
                                lastTry)
                       ? BlockResult::kDone
                       : BlockResult::kFailed;
        },
        [](BlockResult) { return true; });
}

bool invalidateFirmware(uint8_t *packet) {
    vxk_printk(VXK_LOG_INFO, "vornalux: invalidating FW...\n");
    vxk_memset(packet + kFwPacketData, 0xFF, kFwBlockSize);
    return writeBlock(packet, kFwHeadBlock);
}

bool writeBody(uint8_t *packet, int raisedMax) {
    vxk_printk(VXK_LOG_INFO, "vornalux: writing FW...\n");
    for (int k = 0; k < bodyBlockCount(raisedMax); ++k) {
        if (!fillBlock(packet, bodyBlockAddress(k)) || !writeBlock(packet, bodyBlockAddress(k)))
            return false;
        setProgress(50 * (kFwBlockSize * k + kFwBlockSize - 1) / (raisedMax - kFwBodyStart));
    }
    return true;
}

// The boot loader answers a read with the block in the write layout, so the expected reply
// is the read packet with the image's bytes and the checksum fwSendCmd puts in.
BlockResult readBackOnce(uint8_t *packet, int address, bool lastTry) {
    if (!fillBlock(packet, address) ||
        !blockCommand(address, packet, kFwReadCommandSize, kFwPacketSize, kReadReply, lastTry))
        return BlockResult::kFailed;
    if (vxk_memcmp(packet, softUartRxBuff, kFwPacketSize) != 0) {
        if (lastTry)
            vxk_printk(VXK_LOG_ERR, "vornalux: FW check error\n");
        return BlockResult::kMismatch;
    }
    return BlockResult::kDone;
}

// A read-back that failed is read again; one that differs may mean the flash holds other
// bytes, so the block is written again before it is read again.
bool readBackBlock(uint8_t *packet, int address) {
    return withBlockTries(
        "read-back", address, [&](bool lastTry) { return readBackOnce(packet, address, lastTry); },
        [&](BlockResult result) {
            if (result != BlockResult::kMismatch)
                return true;
            packet[kFwPacketOperation] = 'W';
            const bool written = fillBlock(packet, address) && writeBlock(packet, address);
            packet[kFwPacketOperation] = 'R';
            return written;
        });
}

bool checkBody(uint8_t *packet, int raisedMax) {
    vxk_printk(VXK_LOG_INFO, "vornalux: checking FW...\n");
    packet[kFwPacketOperation] = 'R';
    for (int k = 0; k < bodyBlockCount(raisedMax); ++k) {
        if (!readBackBlock(packet, bodyBlockAddress(k)))
            return false;
        setProgress(49 * (kFwBlockSize * k + kFwBlockSize - 1) / (raisedMax - kFwBodyStart) + 50);
    }
    return true;
}

bool validateFirmware(uint8_t *packet) {
    vxk_printk(VXK_LOG_INFO, "vornalux: validating FW...\n");
    packet[kFwPacketOperation] = 'W';
    return fillBlock(packet, kFwHeadBlock) && writeBlock(packet, kFwHeadBlock);
}

} // namespace

int fwFlash() {
    int rc = checkImage();
    if (rc < 0)
        return rc;
    if (!enableBootLoader())
        return -VXK_EIO;
    gpioSetVal(&gpioShutdown, 1); // tells the Pi's side the MCU is about to restart
    uint8_t packet[kFwPacketSize + 1] = {'X', 'B', 'W', 0, 0, kFwBlockSize};
    fwMaxAddr += kFwBlockSize;
    int raisedMax = fwMaxAddr;
    if (!invalidateFirmware(packet) || !writeBody(packet, raisedMax) ||
        !checkBody(packet, raisedMax) || !validateFirmware(packet))
        return -VXK_EIO;
    setProgress(100);
    vxk_printk(VXK_LOG_INFO, "vornalux: firmware installed. Waiting for shutdown...\n");
    return 0;
}

// One block exchange: 0 when the reply begins with expect, 1 when the exchange failed, 2 when
// the reply said something else.
int fwExchange(int addr, uint8_t *packet, int sendLen, int respLen, const char *expect) {
    if (VXK_WARN_ON(sendLen <= 0 || sendLen > kFwPacketSize || respLen <= 0 ||
                    respLen >= kRxBuffSize))
        return 1;
    packet[kFwPacketAddressHigh] = static_cast<uint8_t>((addr >> 8) & 0xFF);
    packet[kFwPacketAddressLow] = static_cast<uint8_t>(addr & 0xFF);
    unsigned sum = 0;
    for (int i = 0; i < kFwPacketChecksumHigh; ++i)
        sum += packet[i];
    unsigned checksum = 0xFFFF - sum;
    packet[kFwPacketChecksumHigh] = static_cast<uint8_t>(checksum >> 8);
    packet[kFwPacketChecksumLow] = static_cast<uint8_t>(checksum & 0xFF);
    if (!softUartSendAndWait(packet, sendLen, respLen, kBlockTimeoutMs, false))
        return 1;
    if (vxk_strncmp(reinterpret_cast<const char *>(softUartRxBuff), expect, vxk_strlen(expect)) !=
        0)
        return 2;
    return 0;
}

bool fwSendCmd(int addr, uint8_t *packet, int sendLen, int respLen, const char *expect) {
    const int error = fwExchange(addr, packet, sendLen, respLen, expect);
    if (error != 0)
        vxk_printk(VXK_LOG_ERR, "vornalux: FW cmd error %d\n", error);
    return error == 0;
}

long fwInstallProgress_show(struct vxk_device *, struct vxk_attribute *, char *buf) {
    return vxk_sysfs_emit(buf, "%d\n", __atomic_load_n(&fwProgress, __ATOMIC_RELAXED));
}

} // namespace vornalux
