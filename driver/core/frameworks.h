// The board in the kernel's own device frameworks, beside its attribute files: the watchdog
// core, the LED class, input devices, the power-supply class and a power-off handler.
#pragma once

#include "driver/kernel_services.h"

namespace vornalux {

// After the lines are claimed. 0, or the error of the first framework that refused the board
// (logged): the probe then fails, as a mainline driver's does, rather than bind a board
// whose watchdog or power key is silently missing.
int registerFrameworks(struct vxk_platform_device *pdev);
// Before any line is released; safe after a partial registration or none.
void unregisterFrameworks();

// One framework each; register returns 0 or the framework's negative error.
// Once per probe, after the devices are created: the timeout the watchdog registers with.
void readWatchdogTimeout();
int registerBoardWatchdog(struct vxk_device *parent);
void unregisterBoardWatchdog();
// After a write of watchdog/timeout that the MCU took: text is what was written.
void watchdogTimeoutStored(const char *text);
int registerStatusLed(struct vxk_device *parent);
void unregisterStatusLed();
int registerButtonInput(struct vxk_device *parent);
void unregisterButtonInput();
int registerBuzzerInput(struct vxk_device *parent);
void unregisterBuzzerInput();
int registerMainsSupply(struct vxk_device *parent);
void unregisterMainsSupply();
int registerUpsBattery(struct vxk_device *parent);
void unregisterUpsBattery();
int registerPowerOff();
void unregisterPowerOff();

// The board node's say on the frameworks (device tree or software node).
constexpr const char *kKeyCodeProperty = "linux,code";
constexpr const char *kPowerOffProperty = "zentrovia,power-off";
constexpr const char *kLedColorProperty = "color"; // the LED class's LED_COLOR_ID_* numbers
// KEY_PROG1: a key nothing acts on until it is mapped, unlike KEY_POWER.
constexpr unsigned int kDefaultButtonKeyCode = 148;
constexpr unsigned int kKeyCodeLimit = 0x2ff; // KEY_MAX

} // namespace vornalux
