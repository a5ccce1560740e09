// The attribute files whose values live in the MCU: one table from file to command code and
// length, one read handler and one write handler.
#include "driver/mcu/settings.h"

#include "driver/core/board_model.h"
#include "driver/core/device_files.h"
#include "driver/core/frameworks.h"
#include "driver/core/model_detect.h"
#include "driver/mcu/mcu_link.h"

namespace vornalux {

namespace {

constexpr int kThreeLetterCodeLen = 5; // only three-letter codes have a length of 5
constexpr int kFwVersionLen = 9;
constexpr int kOldFwVersionLen = 6; // firmware of major version 3 has a shorter answer
constexpr int kOldFwMajor = 3;
constexpr int kSettingTimeoutMs = 300;
constexpr int kMaxFill = 4;
constexpr int kReadCmdSize = 6;  // "XXX??" and its terminator
constexpr int kWriteCmdSize = 9; // "XXX00000" and its terminator
constexpr int kMaxWriteLen = kWriteCmdSize - 1;

constexpr FileWhen A = FileWhen::Always;

struct McuCmd {
    DeviceFile file;
    const char *code;
    int length; // command and reply length; 0 marks the firmware version entry
};

} // namespace

// Each settings file is its record here and its row below, and nothing elsewhere: the probe
// takes the files from the rows, in their order within each device.
// clang-format off
constinit vxk_attribute devAttrWatchdogEnableMode =  {"enable_mode",      kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrWatchdogTimeout =     {"timeout",          kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrWatchdogDownDelay =   {"down_delay",       kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrWatchdogSdSwitch =    {"sd_switch",        kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrRs485Mode =           {"mode",             kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrRs485Params =         {"params",           kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrPowerDownDelay =      {"down_delay",       kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrPowerDownEnableMode = {"down_enable_mode", kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrPowerOffTime =        {"off_time",         kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrPowerUpDelay =        {"up_delay",         kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrPowerUpMode =         {"up_mode",          kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrPowerSdSwitch =       {"sd_switch",        kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrUpsPowerDelay =       {"power_delay",      kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrSdSdxEnabled =        {"sdx_enabled",      kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrSdSd1Enabled =        {"sd1_enabled",      kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrSdSdxRouting =        {"sdx_routing",      kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrSdSdxDefault =        {"sdx_default",      kReadWrite, MCU_show, MCU_store, {}};
constinit vxk_attribute devAttrMcuConfig =           {"config",           kWriteOnly, nullptr,  MCU_store, {}};
constinit vxk_attribute devAttrMcuFwVersion =        {"fw_version",       kReadOnly,  MCU_show, nullptr,   {}};

namespace {

constexpr McuCmd kMcuCmds[] = {
    {{&pWatchdogDevice, &devAttrWatchdogEnableMode, A},                  "WE",  4},
    {{&pWatchdogDevice, &devAttrWatchdogTimeout, A},                     "WH",  8},
    {{&pWatchdogDevice, &devAttrWatchdogDownDelay, A},                   "WW",  8},
    {{&pWatchdogDevice, &devAttrWatchdogSdSwitch, FileWhen::SdModel},   "WSD", 5},
    {{&pRs485Device, &devAttrRs485Mode, A},                              "SM",  4},
    {{&pRs485Device, &devAttrRs485Params, A},                            "SP",  7},
    {{&pPowerDevice, &devAttrPowerDownDelay, A},                         "PW",  8},
    {{&pPowerDevice, &devAttrPowerDownEnableMode, A},                    "PE",  4},
    {{&pPowerDevice, &devAttrPowerOffTime, A},                           "PO",  8},
    {{&pPowerDevice, &devAttrPowerUpDelay, A},                           "PU",  8},
    {{&pPowerDevice, &devAttrPowerUpMode, FileWhen::UpsModel},          "PP",  4},
    {{&pPowerDevice, &devAttrPowerSdSwitch, FileWhen::SdModel},         "PSD", 5},
    {{&pUpsDevice, &devAttrUpsPowerDelay, A},                            "UB",  8},
    {{&pSdDevice, &devAttrSdSdxEnabled, A},                              "SD0", 5},
    {{&pSdDevice, &devAttrSdSd1Enabled, A},                              "SD1", 5},
    {{&pSdDevice, &devAttrSdSdxRouting, A},                              "SDR", 5},
    {{&pSdDevice, &devAttrSdSdxDefault, A},                              "SDP", 5},
    {{&pMcuDevice, &devAttrMcuConfig, A},                                "CC",  4},
    {{&pMcuDevice, &devAttrMcuFwVersion, A},                             "FW",  0},
};
// clang-format on
constexpr int kMcuCmdCount = sizeof(kMcuCmds) / sizeof(kMcuCmds[0]);

constexpr bool tableIsConsistent() {
    for (const McuCmd &c : kMcuCmds) {
        const int codeLen = c.code[2] == 0 ? 2 : 3;
        if (c.length != 0 && (c.length == kThreeLetterCodeLen) != (codeLen == 3))
            return false;
        if (c.length > kRxBuffSize - 1)
            return false;
    }
    return true;
}
static_assert(tableIsConsistent(), "a length of 5 must mark exactly the three-letter codes");
static_assert(kFwVersionLen < kRxBuffSize, "every reply fits the reply buffer");
static_assert(kMaxWriteLen == 8, "the write template holds the longest write command");

int entryLength(const McuCmd &entry) {
    if (entry.length != 0)
        return entry.length;
    return fwVerMaj == kOldFwMajor ? kOldFwVersionLen : kFwVersionLen;
}

int valueStart(int length) {
    return length == kThreeLetterCodeLen ? 4 : 3;
}

size_t trimmedLength(const char *buf, size_t count) {
    while (count > 0 && (buf[count - 1] == '\n' || buf[count - 1] == '\r' || buf[count - 1] == ' '))
        --count;
    return count;
}

bool exchange(const char *cmd, int cmdLen, int respLen) {
    return softUartSendAndWait(reinterpret_cast<const uint8_t *>(cmd), cmdLen, respLen,
                               kSettingTimeoutMs, false);
}

// The reply must carry the same fill and the same upper-cased value; its echo of "X" and
// the code is not compared, as the echoed value already ties the reply to this write.
bool echoMatches(const char *value, int n, int valuePos, int fill) {
    const char *reply = reinterpret_cast<const char *>(softUartRxBuff);
    for (int i = 0; i < fill; ++i)
        if (reply[valuePos + i] != '0')
            return false;
    for (int i = 0; i < n; ++i)
        if (reply[valuePos + fill + i] != toUpper(value[i]))
            return false;
    return true;
}

// A reply of the right length may still be someone else's: the tail of a late or over-long
// reply to an earlier attempt, or bytes shifted by noise. Only one that begins with the
// command's own "X" and code carries this setting's value.
bool echoesCommand(const char *cmd, int valuePos) {
    for (int i = 0; i < valuePos; ++i)
        if (softUartRxBuff[i] != static_cast<uint8_t>(cmd[i]))
            return false;
    return true;
}

long formatValue(char *buf, const char *value) {
    long long number = 0;
    if (vxk_kstrtoll(value, 10, &number) == 0)
        return vxk_sysfs_emit(buf, "%lld\n", number);
    return vxk_sysfs_emit(buf, "%s\n", value);
}

} // namespace

static_assert(kMcuCmdCount == kMcuSettingFileCount);

const DeviceFile &mcuSettingFile(int index) {
    return VXK_WARN_ON(index < 0 || index >= kMcuCmdCount) ? kNoFile : kMcuCmds[index].file;
}

int getMcuCmd(struct vxk_device *dev, struct vxk_attribute *attr, char *cmd) {
    if (VXK_WARN_ON(cmd == nullptr))
        return -1;
    for (const McuCmd &entry : kMcuCmds) {
        if (*entry.file.device != dev || entry.file.attr != attr)
            continue;
        const int length = entryLength(entry);
        for (int i = 0; entry.code[i] != 0; ++i)
            cmd[1 + i] = entry.code[i];
        return length;
    }
    return -1;
}

long MCU_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf) {
    char cmd[kReadCmdSize] = "XXX??";
    const int length = getMcuCmd(dev, attr, cmd);
    if (length < 0)
        return -VXK_EINVAL;
    const int cmdLen = length == kThreeLetterCodeLen ? 5 : 4;
    if (mcuLock() != 0)
        return -VXK_EBUSY;
    const int valuePos = valueStart(length);
    long result = -VXK_EIO;
    if (exchange(cmd, cmdLen, length) && echoesCommand(cmd, valuePos))
        result = formatValue(buf, reinterpret_cast<const char *>(softUartRxBuff) + valuePos);
    vxk_mutex_unlock(&mcuMutex);
    return result;
}

long MCU_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf, size_t count) {
    char cmd[kWriteCmdSize] = "XXX00000";
    const int length = getMcuCmd(dev, attr, cmd);
    // A length above the template is a read-only setting: nothing to write into.
    if (length < 0 || length > kMaxWriteLen)
        return -VXK_EINVAL;
    const int valuePos = valueStart(length);
    const size_t n = trimmedLength(buf, count);
    const size_t room = static_cast<size_t>(length - valuePos);
    if (n == 0 || n > room || room - n > kMaxFill)
        return -VXK_EINVAL;
    const unsigned int fill = static_cast<unsigned int>(room - n);
    // The value fills the field from the right; bounding the loop by the command's length
    // (checked against the template above) keeps every store inside it.
    const int first = valuePos + static_cast<int>(fill);
    for (int pos = first; pos < length; ++pos)
        cmd[pos] = toUpper(buf[pos - first]);
    cmd[length] = 0;
    if (mcuLock() != 0)
        return -VXK_EBUSY;
    long result = -VXK_EIO;
    if (exchange(cmd, length, length) &&
        echoMatches(buf, static_cast<int>(n), valuePos, static_cast<int>(fill)))
        result = static_cast<long>(count);
    // Under the lock, so that two writers leave the watchdog core the MCU's last value.
    if (result > 0 && attr == &devAttrWatchdogTimeout)
        watchdogTimeoutStored(buf);
    vxk_mutex_unlock(&mcuMutex);
    return result;
}

char toUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

} // namespace vornalux
