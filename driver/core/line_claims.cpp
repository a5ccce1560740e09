// Which lines probe claims for which device, and their release in teardown.
#include "driver/core/board_setup.h"
#include "driver/lines/gpio_bean.h"

namespace vornalux {
namespace {

// Stands for "every model": the watchdog and shutdown lines have no device of their own.
constexpr DeviceId kEveryModel = kDeviceCount;

struct LineClaim {
    DeviceId device;
    GpioBean *plain;              // claimed with gpioInit, or
    DebouncedGpioBean *debounced; // claimed with gpioInitDebounce
};

constinit const LineClaim kClaims[] = {
    {kBuzzer, &gpioBuzzer, nullptr},
    {kEveryModel, &gpioWatchdogEnable, nullptr},
    {kEveryModel, &gpioWatchdogHeartbeat, nullptr},
    {kEveryModel, nullptr, &gpioWatchdogExpired},
    {kEveryModel, &gpioShutdown, nullptr},
    {kUps, nullptr, &gpioUpsBattery},
    {kRelay, &gpioRelay, nullptr},
    {kLed, &gpioLed, nullptr},
    {kButton, nullptr, &gpioButton},
    {kExpBus, &gpioI2cExpEnable, nullptr},
    {kExpBus, &gpioI2cExpFeedback, nullptr},
    {kUsb1, &gpioUsb1Disable, nullptr},
    {kUsb1, &gpioUsb1Fault, nullptr},
    {kUsb2, &gpioUsb2Disable, nullptr},
    {kUsb2, &gpioUsb2Fault, nullptr},
};

int claim(const LineClaim &row) {
    return row.debounced != nullptr ? gpioInitDebounce(row.debounced) : gpioInit(row.plain);
}

void release(const LineClaim &row) {
    if (row.debounced != nullptr)
        gpioFreeDebounce(row.debounced);
    else
        gpioFree(row.plain);
}

void releaseRowsOf(DeviceId device) {
    for (const LineClaim &row : kClaims)
        if (row.device == device)
            release(row);
}

} // namespace

int claimLines() {
    int result = 0;
    for (const LineClaim &row : kClaims)
        if (row.device == kEveryModel || deviceExists(row.device))
            keepFirstError(result, claim(row));
    return result;
}

void releaseLinesOf(DeviceId id) {
    if (VXK_WARN_ON(id < 0 || id >= kDeviceCount))
        return;
    releaseRowsOf(id);
}

void releaseBoardLines() {
    releaseRowsOf(kEveryModel);
}

} // namespace vornalux
