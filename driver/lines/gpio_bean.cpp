// The board's line records and the plain operations on them.
#include "driver/lines/gpio_bean.h"

namespace vornalux {

namespace {

constexpr GpioBean plainLine(int flags) {
    return {nullptr, nullptr, flags, false, nullptr, false};
}

constexpr DebouncedGpioBean debouncedInput() {
    return {plainLine(VXK_GPIOD_IN), 0, 0, false, 0, 0, 0, 0, {}, nullptr, nullptr};
}

constinit struct vxk_platform_device *_pdev = nullptr;

bool holdsLine(const GpioBean *bean) {
    return !vxk_is_err_or_null(bean->desc);
}

// Every line is read and driven with the non-sleeping calls, and the serial port and the
// debouncer do so from interrupt and timer context: a controller that may sleep cannot serve.
int refuseSleepingLine(GpioBean *bean) {
    if (!vxk_gpiod_cansleep(bean->desc))
        return 0;
    vxk_printk(VXK_LOG_ERR,
               "vornalux: line %s is on a GPIO controller that may sleep; the driver needs "
               "lines it can drive from interrupt context\n",
               bean->name);
    vxk_gpiod_put(bean->desc);
    bean->desc = nullptr;
    return -VXK_EINVAL;
}

} // namespace

// Outputs are all claimed driven low, so nothing switches on while the driver starts.
constinit GpioBean gpioWatchdogEnable = plainLine(VXK_GPIOD_OUT_LOW);
constinit GpioBean gpioWatchdogHeartbeat = plainLine(VXK_GPIOD_OUT_LOW);
constinit DebouncedGpioBean gpioWatchdogExpired = debouncedInput();
constinit GpioBean gpioShutdown = plainLine(VXK_GPIOD_OUT_LOW);
constinit GpioBean gpioLed = plainLine(VXK_GPIOD_OUT_LOW);
constinit DebouncedGpioBean gpioButton = debouncedInput();
constinit GpioBean gpioI2cExpEnable = plainLine(VXK_GPIOD_OUT_LOW);
constinit GpioBean gpioI2cExpFeedback = plainLine(VXK_GPIOD_IN);
constinit GpioBean gpioUsb1Disable = plainLine(VXK_GPIOD_OUT_LOW);
constinit GpioBean gpioUsb1Fault = plainLine(VXK_GPIOD_IN);
constinit GpioBean gpioUsb2Disable = plainLine(VXK_GPIOD_OUT_LOW);
constinit GpioBean gpioUsb2Fault = plainLine(VXK_GPIOD_IN);
constinit GpioBean gpioBuzzer = plainLine(VXK_GPIOD_OUT_LOW);
constinit DebouncedGpioBean gpioUpsBattery = debouncedInput();
constinit GpioBean gpioRelay = plainLine(VXK_GPIOD_OUT_LOW);
constinit GpioBean gpioSoftSerTx = plainLine(VXK_GPIOD_OUT_LOW);
constinit GpioBean gpioSoftSerRx = plainLine(VXK_GPIOD_IN);

void gpioSetPlatformDev(struct vxk_platform_device *pdev) {
    _pdev = pdev;
}

// A record the model's plan never named has no line on this board: it cannot be claimed.
// The kernel's own error is passed on, so a controller that is not there yet (-EPROBE_DEFER)
// makes the probe wait for it instead of failing for good.
int gpioInit(GpioBean *bean) {
    if (VXK_WARN_ON(bean == nullptr || _pdev == nullptr))
        return -VXK_ENODEV;
    if (bean->name == nullptr)
        return -VXK_ENODEV;
    bean->desc = vxk_gpiod_get(vxk_platform_device_dev(_pdev), bean->name, bean->flags);
    if (holdsLine(bean))
        return refuseSleepingLine(bean);
    const int error =
        bean->desc == nullptr ? -VXK_ENODEV : static_cast<int>(vxk_ptr_err(bean->desc));
    bean->desc = nullptr;
    return error;
}

// Forgetting the descriptor makes a second release (teardown after a later, failed probe)
// a no-op instead of a second put of the same claim.
void gpioFree(GpioBean *bean) {
    if (VXK_WARN_ON(bean == nullptr) || !holdsLine(bean))
        return;
    vxk_gpiod_put(bean->desc);
    bean->desc = nullptr;
}

// Without a claimed line there is no level to read; the kernel's own answer for an error
// descriptor is -EINVAL, and inversion turns any failure into 0.
int gpioGetVal(const GpioBean *bean) {
    if (VXK_WARN_ON(bean == nullptr))
        return -VXK_EINVAL;
    int level = holdsLine(bean) ? vxk_gpiod_get_value(bean->desc) : -VXK_EINVAL;
    if (bean->invert)
        return level == 0 ? 1 : 0;
    return level;
}

void gpioSetVal(GpioBean *bean, int value) {
    if (VXK_WARN_ON(bean == nullptr) || !holdsLine(bean))
        return;
    int level = bean->invert ? (value == 0 ? 1 : 0) : value;
    vxk_gpiod_set_value(bean->desc, level);
}

} // namespace vornalux
