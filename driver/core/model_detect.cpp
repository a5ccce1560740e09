// Which board this is: forced by the module parameter, detected from the Pi's model text and
// the MCU firmware's identity answer, or the fallback parameter.
#include "driver/core/model_detect.h"

#include "driver/core/board_model.h"
#include "driver/core/pi_connector.h"
#include "driver/mcu/mcu_link.h"
#include "driver/kernel_services.h"
#include "driver/softuart/soft_uart.h"

namespace vornalux {

constinit int fwVerMaj = 4;
constinit int fwVerMin = 0;

namespace {

constexpr int kModelTextRead = 28; // bytes read of the model text
constexpr int kModelTextBuffer = kModelTextRead + 1;
constexpr const char *kComputeModuleText = "Compute Module";

constexpr int kStandardPlan = 1;
constexpr int kModel4Plan = 4;
constexpr int kModel7Plan = 7;
constexpr int kMaxCandidates = 2;

constexpr uint8_t kIdentityQuery[] = {'X', 'F', 'W', '?'};
constexpr int kIdentityReplyLen = 9;
constexpr int kIdentityTimeoutMs = 300;
constexpr int kNoAnswerMaxBytes = 5;    // a reply of this many bytes or fewer is no answer
constexpr int kVersionStart = 3;        // after the echo of "XFW"
constexpr int kOldFirmwareMaxMajor = 3; // these carry no model number
constexpr int kOldFirmwareReplyLen = 6;
constexpr int kOldFirmwareMinMinor = 5;
static_assert(kOldFirmwareReplyLen > kNoAnswerMaxBytes, "a 6-byte answer must be parsed");
static_assert(kIdentityReplyLen < kRxBuffSize, "the identity answer fits the reply buffer");

struct Candidates {
    int models[kMaxCandidates];
    int count;
};

// The model text decides the candidates; anything short of a full read counts as a
// standard Pi.
Candidates readCandidates() {
    char text[kModelTextBuffer];
    vxk_memset(text, 0, sizeof text);
    const long got = readPiModelText(text, kModelTextRead);
    if (got == kPiModelUnreadable) {
        vxk_printk(VXK_LOG_ERR, "vornalux: error opening file /proc/device-tree/model\n");
        return {{kStandardPlan, 0}, 1};
    }
    if (got < kModelTextRead) {
        vxk_printk(VXK_LOG_ERR, "vornalux: error reading file /proc/device-tree/model\n");
        return {{kStandardPlan, 0}, 1};
    }
    text[kModelTextRead] = 0;
    vxk_printk(VXK_LOG_INFO, "vornalux: RPi model: %s\n", text);
    if (vxk_strstr(text, kComputeModuleText) != nullptr)
        return {{kModel7Plan, kModel4Plan}, 2};
    return {{kStandardPlan, 0}, 1};
}

// Reads the reply's fields in order. A field that would begin past the last byte received
// is empty, so stale bytes behind the terminator are never read.
struct ReplyCursor {
    const char *at;
    const char *end;

    long number() {
        if (at >= end)
            return 0;
        char *stop = nullptr;
        const long value = vxk_simple_strtol(at, &stop, 10);
        at = stop;
        return value;
    }
    void skipSeparator() {
        if (at < end)
            ++at;
    }
};

bool acceptOldFirmware(int candidate) {
    if (candidate == kModel4Plan && fwVerMin >= kOldFirmwareMinMinor &&
        softUartRxBuffIdx == kOldFirmwareReplyLen) {
        model_num = kModel4Plan;
        return true;
    }
    vxk_printk(VXK_LOG_ERR, "vornalux: FW version not supported\n");
    return false;
}

bool acceptReportedModel(ReplyCursor cursor) {
    cursor.skipSeparator();
    if (cursor.at >= cursor.end)
        return false;
    int reported = 0;
    if (vxk_kstrtoint(cursor.at, 10, &reported) != 0)
        return false;
    model_num = reported;
    return true;
}

// The version and model fields of the identity answer in softUartRxBuff.
bool parseIdentity(int candidate) {
    const char *reply = reinterpret_cast<const char *>(softUartRxBuff);
    ReplyCursor cursor{reply + kVersionStart, reply + softUartRxBuffIdx};
    fwVerMaj = static_cast<int>(cursor.number());
    cursor.skipSeparator();
    fwVerMin = static_cast<int>(cursor.number());
    vxk_printk(VXK_LOG_INFO, "vornalux: FW version %d.%d\n", fwVerMaj, fwVerMin);
    if (fwVerMaj > kOldFirmwareMaxMajor)
        return acceptReportedModel(cursor);
    return acceptOldFirmware(candidate);
}

int startForcedModel() {
    if (!piCarriesModel(model_num))
        return -VXK_ENODEV;
    setGPIO();
    const int started = softUartInit();
    if (started != 0)
        vxk_printk(VXK_LOG_ERR, "vornalux: error initializing soft UART\n");
    return started;
}

// The firmware may report a model of another plan than the candidate that answered.
int keepCarriedModel() {
    if (piCarriesModel(model_num))
        return 0;
    raspberry_soft_uart_finalize();
    return -VXK_ENODEV;
}

// Lines that are not ready yet stop the detection at once: the same candidates are tried
// again when the probe is.
int detectModel() {
    vxk_printk(VXK_LOG_INFO, "vornalux: detecting model...\n");
    const Candidates candidates = readCandidates();
    for (int i = 0; i < candidates.count; ++i) {
        const int result = tryDetectFwVerAndModelAs(candidates.models[i]);
        if (result == 0)
            return keepCarriedModel();
        if (result == -VXK_EPROBE_DEFER)
            return result;
    }
    vxk_printk(VXK_LOG_ERR, "vornalux: error detecting model\n");
    if (model_num_fallback <= 0)
        return -VXK_ENODEV;
    vxk_printk(VXK_LOG_INFO, "vornalux: using fallback model number\n");
    model_num = model_num_fallback;
    return startForcedModel();
}

} // namespace

int tryDetectFwVerAndModelAs(int candidate) {
    if (!piCarriesCandidate(candidate))
        return -VXK_ENODEV;
    model_num = candidate;
    setGPIO();
    const int started = softUartInit();
    if (started != 0)
        return started;
    const bool complete = softUartSendAndWait(kIdentityQuery, sizeof kIdentityQuery,
                                              kIdentityReplyLen, kIdentityTimeoutMs, false);
    // An answer of the wrong length is still read when it is long enough to hold a version.
    if (!complete && softUartRxBuffIdx <= kNoAnswerMaxBytes) {
        raspberry_soft_uart_finalize();
        return -VXK_ENODEV;
    }
    if (parseIdentity(candidate))
        return 0;
    raspberry_soft_uart_finalize();
    return -VXK_ENODEV;
}

int resolveModel() {
    readPiConnector();
    const int resolved = model_num > 0 ? startForcedModel() : detectModel();
    if (resolved != 0)
        return resolved;
    vxk_printk(VXK_LOG_INFO, "vornalux: model=%d\n", model_num);
    if (model_num == kModel4Plan)
        fwVerMaj = kOldFirmwareMaxMajor;
    return 0;
}

} // namespace vornalux
