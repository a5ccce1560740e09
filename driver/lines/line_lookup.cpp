// Which line record serves a file: by the identity of its device and attribute record.
#include "driver/core/board_model.h"
#include "driver/lines/line_attrs.h"

namespace vornalux {
namespace {

struct FileLine {
    vxk_device **device;
    const vxk_attribute *attr; // nullptr: every file of the device
    GpioBean *bean;
};

constinit const FileLine kFileLines[] = {
    {&pBuzzerDevice, nullptr, &gpioBuzzer},
    {&pWatchdogDevice, &devAttrWatchdogEnabled, &gpioWatchdogEnable},
    {&pWatchdogDevice, &devAttrWatchdogHeartbeat, &gpioWatchdogHeartbeat},
    {&pWatchdogDevice, &devAttrWatchdogExpired, &gpioWatchdogExpired.gpio},
    {&pPowerDevice, nullptr, &gpioShutdown},
    {&pUpsDevice, nullptr, &gpioUpsBattery.gpio},
    {&pRelayDevice, nullptr, &gpioRelay},
    {&pLedDevice, nullptr, &gpioLed},
    {&pButtonDevice, nullptr, &gpioButton.gpio},
    {&pExpBusDevice, &devAttrExpBusEnabled, &gpioI2cExpEnable},
    {&pExpBusDevice, &devAttrExpBusAux, &gpioI2cExpFeedback},
    {&pUsb1Device, &devAttrUsb1Disabled, &gpioUsb1Disable},
    {&pUsb1Device, &devAttrUsb1Ok, &gpioUsb1Fault},
    {&pUsb2Device, &devAttrUsb2Disabled, &gpioUsb2Disable},
    {&pUsb2Device, &devAttrUsb2Ok, &gpioUsb2Fault},
};

constinit DebouncedGpioBean *const kDebounced[] = {&gpioWatchdogExpired, &gpioButton,
                                                   &gpioUpsBattery};

} // namespace

// A device handle that is absent is empty or an error value, never a device the kernel
// passes, so absent devices match nothing.
GpioBean *gpioGetBean(struct vxk_device *dev, struct vxk_attribute *attr) {
    if (vxk_is_err_or_null(dev))
        return nullptr;
    for (const FileLine &row : kFileLines)
        if (*row.device == dev && (row.attr == nullptr || row.attr == attr))
            return row.bean;
    return nullptr;
}

DebouncedGpioBean *gpioGetDebouncedBean(struct vxk_device *dev, struct vxk_attribute *attr) {
    GpioBean *bean = gpioGetBean(dev, attr);
    for (DebouncedGpioBean *debounced : kDebounced)
        if (bean != nullptr && bean == &debounced->gpio)
            return debounced;
    return nullptr;
}

} // namespace vornalux
