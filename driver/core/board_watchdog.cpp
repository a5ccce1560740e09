// The board's watchdog as /dev/watchdogN: the enable line starts and stops it, a toggle of
// the heartbeat line keeps it alive, and its timeout is the MCU's watchdog timeout setting,
// read once when the watchdog registers and kept in step by every write of it since (the
// core's and the file watchdog/timeout's), so the core shows it from the start as any
// mainline watchdog does.
//
// While the watchdog core runs the watchdog, it alone drives the two lines: the status
// files watchdog/enabled and watchdog/heartbeat still read the lines but refuse writes with
// -EBUSY, so that a script cannot disarm or feed a watchdog a daemon is supervised by.
#include "driver/core/board_model.h"
#include "driver/core/frameworks.h"
#include "driver/lines/gpio_bean.h"
#include "driver/mcu/settings.h"

namespace vornalux {

namespace {

constexpr unsigned int kMinTimeoutS = 1;
constexpr unsigned int kMaxTimeoutS = 99999; // the setting's five-digit field
// mcuLock gives up after 20 tries of 1 ms, less than one exchange takes. The watchdog's
// own accesses try again for about a second, long enough for an exchange with all its
// retries, before they report -EBUSY (a firmware install holds the link for minutes).
constexpr int kBusyRounds = 50;
constexpr int kTimeoutTextSize = 12;

constinit bool registered = false;
// MCU_show writes into one page; the core runs start with its own lock held, one at a time.
constinit char settingPage[VXK_PAGE_SIZE] = {};

void holdLines(bool held) {
    gpioWatchdogEnable.heldByFramework = held;
    gpioWatchdogHeartbeat.heldByFramework = held;
}

int toggleHeartbeat(struct vxk_watchdog *) {
    gpioSetVal(&gpioWatchdogHeartbeat, gpioGetVal(&gpioWatchdogHeartbeat) == 1 ? 0 : 1);
    return 0;
}

// One MCU access of the watchdog's, tried again while the link is busy.
template <typename Access> long untilNotBusy(Access access) {
    long rc = -VXK_EBUSY;
    for (int round = 0; round < kBusyRounds && rc == -VXK_EBUSY; ++round)
        rc = access();
    return rc;
}

// 0 when the MCU does not answer: the core then shows no timeout until one is known.
unsigned int timeoutFromMcu() {
    if (vxk_is_err_or_null(pWatchdogDevice))
        return 0;
    const long rc = untilNotBusy(
        [] { return MCU_show(pWatchdogDevice, &devAttrWatchdogTimeout, settingPage); });
    unsigned int timeoutS = 0;
    if (rc <= 0 || vxk_kstrtouint(settingPage, 10, &timeoutS) != 0 || timeoutS < kMinTimeoutS ||
        timeoutS > kMaxTimeoutS) {
        vxk_printk(VXK_LOG_ERR, "vornalux: watchdog timeout not readable from the MCU\n");
        return 0;
    }
    return timeoutS;
}

// An MCU that was silent at registration is asked again: a watchdog that runs has a timeout.
int start(struct vxk_watchdog *wdd) {
    if (wdd->timeout_s == 0) {
        wdd->timeout_s = timeoutFromMcu();
        vxk_watchdog_timeout_changed(wdd);
    }
    holdLines(true);
    gpioSetVal(&gpioWatchdogEnable, 1);
    return toggleHeartbeat(wdd);
}

int stop(struct vxk_watchdog *) {
    gpioSetVal(&gpioWatchdogEnable, 0);
    holdLines(false);
    return 0;
}

// The same write as the timeout file's, echo check included; the core keeps its timeout
// unless this succeeds.
int setTimeout(struct vxk_watchdog *, unsigned int timeoutS) {
    char text[kTimeoutTextSize];
    const int length = vxk_scnprintf(text, sizeof text, "%u", timeoutS);
    const long rc = untilNotBusy([&] {
        return MCU_store(pWatchdogDevice, &devAttrWatchdogTimeout, text,
                         static_cast<size_t>(length));
    });
    return rc < 0 ? static_cast<int>(rc) : 0;
}

constexpr struct vxk_watchdog_ops kOps = {start, stop, toggleHeartbeat, setTimeout};

constinit struct vxk_watchdog boardWatchdog = {"vornalux watchdog", &kOps, 0,     kMinTimeoutS,
                                               kMaxTimeoutS,        0,     false, nullptr};

} // namespace

// Before the lines are claimed, so that their debouncers' first minimum times are not spent
// waiting for the exchange. A silent MCU costs the probe the exchange's retries and leaves the
// timeout unknown.
void readWatchdogTimeout() {
    boardWatchdog.timeout_s = timeoutFromMcu();
}

// The expired input is read as it stands: its debouncer commits only 50 ms after the claim.
int registerBoardWatchdog(struct vxk_device *parent) {
    boardWatchdog.bootstatus = gpioGetVal(&gpioWatchdogExpired.gpio) == 1 ? VXK_WDIOF_CARDRESET : 0;
    int rc = vxk_watchdog_register(&boardWatchdog, parent);
    registered = rc == 0;
    return rc;
}

// The value the file watchdog/timeout gave the MCU, echo checked; text that is no number of
// seconds in range (the setting takes any characters) leaves the timeout as it was.
void watchdogTimeoutStored(const char *text) {
    unsigned int timeoutS = 0;
    if (vxk_kstrtouint(text, 10, &timeoutS) != 0 || timeoutS < kMinTimeoutS ||
        timeoutS > kMaxTimeoutS)
        return;
    boardWatchdog.timeout_s = timeoutS;
    if (registered)
        vxk_watchdog_timeout_changed(&boardWatchdog);
}

void unregisterBoardWatchdog() {
    if (!registered)
        return;
    vxk_watchdog_unregister(&boardWatchdog);
    holdLines(false);
    registered = false;
}

} // namespace vornalux
