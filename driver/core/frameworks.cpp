// Which frameworks a board model registers with, and their order.
#include "driver/core/frameworks.h"

#include "driver/core/board_setup.h"

namespace vornalux {

namespace {

struct Framework {
    const char *what; // for the log
    bool (*wanted)(struct vxk_device *boardNode);
    int (*add)(struct vxk_device *parent);
    void (*remove)();
};

bool always(struct vxk_device *) {
    return true;
}
bool hasLed(struct vxk_device *) {
    return deviceExists(kLed);
}
bool hasButton(struct vxk_device *) {
    return deviceExists(kButton);
}
bool hasBuzzer(struct vxk_device *) {
    return deviceExists(kBuzzer);
}
bool hasUps(struct vxk_device *) {
    return deviceExists(kUps);
}
// Off unless the board node asks for it: the line makes the MCU cut the board's power.
bool powerOffAsked(struct vxk_device *boardNode) {
    return vxk_device_property_present(boardNode, kPowerOffProperty);
}
int addPowerOff(struct vxk_device *) {
    return registerPowerOff();
}

constinit const Framework kFrameworks[] = {
    {"watchdog", always, registerBoardWatchdog, unregisterBoardWatchdog},
    {"status LED", hasLed, registerStatusLed, unregisterStatusLed},
    {"button input", hasButton, registerButtonInput, unregisterButtonInput},
    {"buzzer input", hasBuzzer, registerBuzzerInput, unregisterBuzzerInput},
    {"mains supply", hasUps, registerMainsSupply, unregisterMainsSupply},
    {"UPS battery", hasUps, registerUpsBattery, unregisterUpsBattery},
    {"power-off handler", powerOffAsked, addPowerOff, unregisterPowerOff},
};

} // namespace

int registerFrameworks(struct vxk_platform_device *pdev) {
    struct vxk_device *parent = vxk_platform_device_dev(pdev);
    for (const Framework &f : kFrameworks) {
        if (!f.wanted(parent))
            continue;
        const int rc = f.add(parent);
        if (rc != 0) {
            vxk_printk(VXK_LOG_ERR, "vornalux: failed to register the %s (%d)\n", f.what, rc);
            return rc;
        }
    }
    return 0;
}

// In reverse: the power-off handler and the devices go before the lines they drive.
void unregisterFrameworks() {
    constexpr int count = sizeof(kFrameworks) / sizeof(kFrameworks[0]);
    for (int i = count - 1; i >= 0; --i)
        kFrameworks[i].remove();
}

} // namespace vornalux
