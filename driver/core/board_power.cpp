// The UPS's mains state in the power-supply class, and the power-off handler that asks the
// MCU to cut the board's power.
#include "driver/core/frameworks.h"
#include "driver/lines/gpio_bean.h"

namespace vornalux {

namespace {

constinit bool supplyRegistered = false;
constinit bool powerOffRegistered = false;

// The battery input is 1 while the UPS runs the board from its battery, so mains is online
// while it is 0; before the debouncer's first commit the state is not known.
int mainsOnline(struct vxk_power_supply *) {
    const int battery = gpioUpsBattery.debValue;
    if (battery < 0)
        return -VXK_ENODATA;
    return battery == 0 ? 1 : 0;
}

constinit struct vxk_power_supply mainsSupply = {"vornalux-mains", mainsOnline, nullptr};

void batteryCommitted(DebouncedGpioBean *) {
    vxk_power_supply_changed(&mainsSupply);
}

// The MCU cuts the power after its power-down delay (power/down_delay); the line is only
// driven here, at the very end of a power-off, with nothing left to sleep for.
void requestPowerCut(struct vxk_power_off *) {
    gpioSetVal(&gpioShutdown, 1);
}

constinit struct vxk_power_off powerOff = {requestPowerCut, nullptr};

} // namespace

int registerMainsSupply(struct vxk_device *parent) {
    int rc = vxk_power_supply_register(&mainsSupply, parent);
    supplyRegistered = rc == 0;
    if (supplyRegistered)
        debounceSetCommitListener(&gpioUpsBattery, batteryCommitted);
    return rc;
}

void unregisterMainsSupply() {
    if (!supplyRegistered)
        return;
    debounceSetCommitListener(&gpioUpsBattery, nullptr);
    vxk_power_supply_unregister(&mainsSupply);
    supplyRegistered = false;
}

int registerPowerOff() {
    int rc = vxk_power_off_register(&powerOff);
    powerOffRegistered = rc == 0;
    return rc;
}

void unregisterPowerOff() {
    if (powerOffRegistered)
        vxk_power_off_unregister(&powerOff);
    powerOffRegistered = false;
}

} // namespace vornalux
