// Link start, the command exchange and the lock policy for MCU users.
#include "driver/mcu/mcu_link.h"

#include "driver/lines/gpio_bean.h"
#include "driver/softuart/queue.h"
#include "driver/softuart/soft_uart.h"

namespace vornalux {

namespace {

constexpr int kLinkBitRate = 1200;
constexpr unsigned int kLinkSettleMs = 50; // MCU input settles after the lines are claimed
constexpr int kAttempts = 3;
constexpr int kPollMs = 20;                // reply count is looked at this often
constexpr unsigned int kRetryPauseMs = 50; // after every failed attempt, the last included
constexpr int kLockTries = 20;
constexpr unsigned int kLockRetrySleepMs = 1;
constexpr int kRxKeep = kRxBuffSize - 1; // the last slot is kept for the terminating 0

static_assert(kRxKeep == 99, "a reply of at most 99 bytes plus its terminator");
static_assert(kRxKeep < kRxBuffSize, "the terminator always has a slot");

// The count is written from the receive timer while the exchange polls it.
int rxCount() {
    return __atomic_load_n(&softUartRxBuffIdx, __ATOMIC_RELAXED);
}

// A failed start gives back what it claimed: nothing else will ever release these lines,
// since teardown finalizes the port only after a successful start.
void releaseSerialLine(GpioBean *bean) {
    if (!vxk_is_err_or_null(bean->desc))
        vxk_gpiod_put(bean->desc);
    bean->desc = nullptr;
}

void waitForReply(int respLen, int timeoutMs) {
    if (rxCount() >= respLen)
        return;
    int elapsedMs = 0;
    do {
        vxk_msleep(kPollMs);
        elapsedMs += kPollMs;
    } while (elapsedMs < timeoutMs && rxCount() < respLen);
}

bool runAttempt(const uint8_t *cmd, int cmdLen, int respLen, int timeoutMs, bool log) {
    raspberry_soft_uart_open();
    // No reply byte can complete before the command is handed over, so this reset comes
    // before any byte of this attempt's reply.
    __atomic_store_n(&softUartRxBuffIdx, 0, __ATOMIC_RELAXED);
    if (log)
        vxk_printk(VXK_LOG_INFO, "vornalux: soft uart >>> %s\n",
                   reinterpret_cast<const char *>(cmd));
    raspberry_soft_uart_send_string(cmd, cmdLen);
    waitForReply(respLen, timeoutMs);
    // The close waits for a running receive expiry, so buffer and count are stable below.
    raspberry_soft_uart_close();
    softUartRxBuff[softUartRxBuffIdx] = 0;
    if (log)
        vxk_printk(VXK_LOG_INFO, "vornalux: soft uart <<< %s\n",
                   reinterpret_cast<const char *>(softUartRxBuff));
    return softUartRxBuffIdx == respLen;
}

} // namespace

constinit uint8_t softUartRxBuff[kRxBuffSize] = {};
constinit int softUartRxBuffIdx = 0;
constinit struct vxk_mutex mcuMutex = {};

int softUartInit() {
    const int txClaimed = gpioInit(&gpioSoftSerTx);
    if (txClaimed != 0)
        return txClaimed;
    const int rxClaimed = gpioInit(&gpioSoftSerRx);
    if (rxClaimed != 0) {
        releaseSerialLine(&gpioSoftSerTx);
        return rxClaimed;
    }
    if (raspberry_soft_uart_init(gpioSoftSerTx.desc, gpioSoftSerRx.desc) == 0) {
        releaseSerialLine(&gpioSoftSerTx);
        releaseSerialLine(&gpioSoftSerRx);
        return -VXK_EBUSY; // the receive line's interrupt was refused
    }
    raspberry_soft_uart_set_baudrate(kLinkBitRate);
    vxk_msleep(kLinkSettleMs);
    return 0;
}

bool softUartSendAndWait(const uint8_t *cmd, int cmdLen, int respLen, int timeoutMs, bool log) {
    if (VXK_WARN_ON(cmd == nullptr || cmdLen < 0 || cmdLen > kQueueCapacity))
        return false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (runAttempt(cmd, cmdLen, respLen, timeoutMs, log))
            return true;
        vxk_msleep(kRetryPauseMs);
    }
    return false;
}

// Runs from the receive timer: no sleeping, no lock. Bytes beyond the 99th are dropped.
void softUartRxCallback(uint8_t byte) {
    const int index = softUartRxBuffIdx;
    if (index >= kRxKeep)
        return;
    softUartRxBuff[index] = byte;
    __atomic_store_n(&softUartRxBuffIdx, index + 1, __ATOMIC_RELAXED);
}

int mcuLock() {
    for (int i = 0; i < kLockTries; ++i) {
        if (vxk_mutex_trylock(&mcuMutex) != 0)
            return 0;
        vxk_msleep(kLockRetrySleepMs);
    }
    return -VXK_EBUSY;
}

} // namespace vornalux
