// The software debouncer: each edge restarts a one-shot timer; its expiry commits the level.
#include "driver/lines/gpio_bean.h"

namespace vornalux {

namespace {

constexpr uint64_t kDefaultMinUs = 50000; // 50 ms, for both levels
constexpr int64_t kNsPerUs = 1000;
// The largest time a minimum-time file can set (4294967295 ms) still fits the timer's
// signed nanoseconds.
static_assert(uint64_t{0xffffffff} * 1000 * kNsPerUs < uint64_t{INT64_MAX});

void resetCommits(DebouncedGpioBean *bean) {
    bean->debValue = -1;
    bean->onCount = 0;
    bean->offCount = 0;
}

DebouncedGpioBean *beanOfTimer(struct vxk_hrtimer *timer) {
    char *record = reinterpret_cast<char *>(timer) - offsetof(DebouncedGpioBean, timer);
    return reinterpret_cast<DebouncedGpioBean *>(record);
}

void dropNotifyNode(DebouncedGpioBean *bean) {
    if (bean->notifyNode == nullptr)
        return;
    vxk_kernfs_put(bean->notifyNode);
    bean->notifyNode = nullptr;
}

} // namespace

// Everything the interrupt and the timer use is ready before the interrupt is installed,
// so an edge that comes at once is served.
int gpioInitDebounce(DebouncedGpioBean *bean) {
    if (VXK_WARN_ON(bean == nullptr))
        return -VXK_ENODEV;
    const int claimed = gpioInit(&bean->gpio);
    if (claimed != 0)
        return claimed;
    resetCommits(bean);
    bean->irqRequested = false;
    bean->onMinUs = kDefaultMinUs;
    bean->offMinUs = kDefaultMinUs;
    vxk_hrtimer_init(&bean->timer, debounceTimerHandler);
    bean->irq = vxk_gpiod_to_irq(bean->gpio.desc);
    int rc =
        vxk_request_irq(bean->irq, debounceIrqHandler,
                        VXK_IRQF_TRIGGER_RISING | VXK_IRQF_TRIGGER_FALLING, bean->gpio.name, bean);
    if (rc != 0)
        return rc;
    bean->irqRequested = true;
    // Commits the present level after its minimum time even if no edge ever comes.
    debounceTimerRestart(bean);
    return 0;
}

// Interrupt and timer stop before the line is put, so neither reads a released line; the
// file node is let go only once no expiry can notify it.
void gpioFreeDebounce(DebouncedGpioBean *bean) {
    if (VXK_WARN_ON(bean == nullptr))
        return;
    if (bean->irqRequested) {
        vxk_free_irq(bean->irq, bean);
        vxk_hrtimer_cancel(&bean->timer);
        bean->irqRequested = false;
    }
    dropNotifyNode(bean);
    gpioFree(&bean->gpio);
}

void debounceTimerRestart(DebouncedGpioBean *bean) {
    int value = gpioGetVal(&bean->gpio);
    uint64_t minUs = value != 0 ? bean->onMinUs : bean->offMinUs;
    vxk_hrtimer_cancel(&bean->timer);
    vxk_hrtimer_start_ns(&bean->timer, static_cast<int64_t>(minUs) * kNsPerUs);
}

// The timer is the driver's only between the debounced claim and its release (irqRequested):
// outside that window the time and the reset are stored and the timer is left alone. Inside
// it the timer is stopped first, so a pending expiry cannot commit into the fresh state.
void debounceSetMinTime(DebouncedGpioBean *bean, uint64_t *minUs, uint64_t us) {
    if (VXK_WARN_ON(bean == nullptr || minUs == nullptr))
        return;
    if (bean->irqRequested)
        vxk_hrtimer_cancel(&bean->timer);
    resetCommits(bean);
    *minUs = us;
    if (bean->irqRequested)
        debounceTimerRestart(bean);
}

int debounceIrqHandler(int irq, void *cookie) {
    DebouncedGpioBean *bean = static_cast<DebouncedGpioBean *>(cookie);
    if (irq == bean->irq)
        debounceTimerRestart(bean);
    return VXK_IRQ_HANDLED;
}

enum vxk_hrtimer_restart debounceTimerHandler(struct vxk_hrtimer *timer) {
    DebouncedGpioBean *bean = beanOfTimer(timer);
    int value = gpioGetVal(&bean->gpio);
    if (value == bean->debValue)
        return VXK_HRTIMER_NORESTART;
    bean->debValue = value;
    if (value != 0)
        ++bean->onCount;
    else
        ++bean->offCount;
    if (bean->notifyNode != nullptr)
        vxk_kernfs_notify(bean->notifyNode);
    void (*listener)(DebouncedGpioBean *) =
        __atomic_load_n(&bean->commitListener, __ATOMIC_ACQUIRE);
    if (listener != nullptr)
        listener(bean);
    return VXK_HRTIMER_NORESTART;
}

// The cancel waits for an expiry that may still hold the old listener; an expiry it took
// off the queue is armed again, so the level still commits (after a fresh minimum time).
void debounceSetCommitListener(DebouncedGpioBean *bean, void (*listener)(DebouncedGpioBean *)) {
    if (VXK_WARN_ON(bean == nullptr))
        return;
    __atomic_store_n(&bean->commitListener, listener, __ATOMIC_RELEASE);
    if (bean->irqRequested && vxk_hrtimer_cancel(&bean->timer) != 0)
        debounceTimerRestart(bean);
}

} // namespace vornalux
