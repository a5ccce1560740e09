// Records of the board's lines, the plain and debounced claims, and the debouncer.
#pragma once

#include "driver/kernel_services.h"

namespace vornalux {

struct GpioBean {
    const char *name;                  // connection id on the board node: "vornalux_gp<N>"
    struct vxk_gpio_desc *desc;        // claimed line; after a failed claim, the error value
    int flags;                         // VXK_GPIOD_*: 1 input, 3/7 output, 0 released
    bool invert;                       // logical value = level inverted
    const struct vxk_attribute *owner; // attribute whose direction write last claimed the line
    // A kernel framework device drives the line now (a running /dev/watchdog): the line's
    // status file may be read but not written meanwhile. Written in process context.
    bool heldByFramework;
};

struct DebouncedGpioBean {
    GpioBean gpio; // first, so a debounced record serves wherever a plain one is expected
    int debValue;  // committed logical value, -1 until the first commit after a reset
    int irq;
    bool irqRequested;
    uint64_t onMinUs;  // minimum stable time for logical 1, in microseconds
    uint64_t offMinUs; // minimum stable time for logical 0, in microseconds
    uint64_t onCount;
    uint64_t offCount;
    struct vxk_hrtimer timer;
    struct vxk_kernfs_node *notifyNode;
    // Called after each commit, from the debounce timer (interrupt context); set and
    // cleared only through debounceSetCommitListener.
    void (*commitListener)(struct DebouncedGpioBean *bean);
};

extern GpioBean gpioWatchdogEnable;
extern GpioBean gpioWatchdogHeartbeat;
extern DebouncedGpioBean gpioWatchdogExpired;
extern GpioBean gpioShutdown;
extern GpioBean gpioLed;
extern DebouncedGpioBean gpioButton;
extern GpioBean gpioI2cExpEnable;
extern GpioBean gpioI2cExpFeedback;
extern GpioBean gpioUsb1Disable;
extern GpioBean gpioUsb1Fault;
extern GpioBean gpioUsb2Disable;
extern GpioBean gpioUsb2Fault;
extern GpioBean gpioBuzzer;
extern DebouncedGpioBean gpioUpsBattery;
extern GpioBean gpioRelay;
extern GpioBean gpioSoftSerTx;
extern GpioBean gpioSoftSerRx;

void gpioSetPlatformDev(struct vxk_platform_device *pdev);
int gpioInit(GpioBean *bean);                  // 0 claimed, or the claim's negative error
int gpioInitDebounce(DebouncedGpioBean *bean); // 0, or the claim's or interrupt's error
void gpioFree(GpioBean *bean);
void gpioFreeDebounce(DebouncedGpioBean *bean);
int gpioGetVal(const GpioBean *bean);
void gpioSetVal(GpioBean *bean, int value);
void debounceTimerRestart(DebouncedGpioBean *bean);
// Sets one minimum stable time (*minUs) and starts the debouncer afresh: nothing committed,
// both counters 0. The timer is touched only while the debouncer is installed.
void debounceSetMinTime(DebouncedGpioBean *bean, uint64_t *minUs, uint64_t us);
// Sets (or clears, with nullptr) the function told of each commit. When this returns, no
// expiry runs the previous listener any more; a pending commit is kept.
void debounceSetCommitListener(DebouncedGpioBean *bean, void (*listener)(DebouncedGpioBean *));
int debounceIrqHandler(int irq, void *cookie);
enum vxk_hrtimer_restart debounceTimerHandler(struct vxk_hrtimer *timer);

} // namespace vornalux
