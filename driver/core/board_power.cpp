// The UPS in the power-supply class, as a mains supply and the battery it falls back on, and
// the power-off handler that asks the MCU to cut the board's power.
//
// Both follow the battery input, 1 while the UPS runs the board from its battery: the mains
// is then offline and the battery Discharging, the standard signals of a system on battery
// (upower's OnBattery, systemd-ac-power). On mains the battery is Unknown: the UPS charges it
// or holds it full, and the board does not say which. Its charge is not measured either: it
// shows a capacity of 100 %, so that no client acts on an empty battery it only assumes
// (upower would run its critical action), since the MCU itself powers the board down after
// the UPS's delay (ups/power_delay).
#include "driver/core/frameworks.h"
#include "driver/lines/gpio_bean.h"

namespace vornalux {

namespace {

constinit bool powerOffRegistered = false;

// 1 on battery, 0 on mains. Before the debouncer's first commit, 50 ms after the claim, the
// line as it stands: the supplies are known from their registration on, their first uevent
// included.
int onBattery() {
    const int committed = __atomic_load_n(&gpioUpsBattery.debValue, __ATOMIC_RELAXED);
    return committed >= 0 ? committed : gpioGetVal(&gpioUpsBattery.gpio);
}

int mainsOnline(struct vxk_power_supply *) {
    const int battery = onBattery();
    if (battery < 0)
        return -VXK_ENODATA;
    return battery == 0 ? 1 : 0;
}

int batteryStatus(struct vxk_power_supply *) {
    const int battery = onBattery();
    if (battery < 0)
        return -VXK_ENODATA;
    return battery == 1 ? VXK_POWER_SUPPLY_STATUS_DISCHARGING : VXK_POWER_SUPPLY_STATUS_UNKNOWN;
}

// A supply of the UPS's and whether the class has it; the flag is read by the debounce timer.
struct UpsSupply {
    struct vxk_power_supply record;
    bool registered;
};

constinit UpsSupply mainsSupply = {
    {"vornalux-mains", VXK_POWER_SUPPLY_TYPE_MAINS, mainsOnline, nullptr}, false};
constinit UpsSupply upsBattery = {
    {"vornalux-battery", VXK_POWER_SUPPLY_TYPE_BATTERY, batteryStatus, nullptr}, false};

void announce(UpsSupply &supply) {
    if (__atomic_load_n(&supply.registered, __ATOMIC_ACQUIRE))
        vxk_power_supply_changed(&supply.record);
}

// From the debounce timer: both supplies announce each committed level.
void batteryCommitted(DebouncedGpioBean *) {
    announce(mainsSupply);
    announce(upsBattery);
}

// The listener serves both supplies: it is there while either is. Setting it waits for an
// expiry in progress, so none announces a supply unregistered after this.
void followBatteryLine() {
    const bool wanted = mainsSupply.registered || upsBattery.registered;
    debounceSetCommitListener(&gpioUpsBattery, wanted ? batteryCommitted : nullptr);
}

int registerSupply(UpsSupply &supply, struct vxk_device *parent) {
    const int rc = vxk_power_supply_register(&supply.record, parent);
    __atomic_store_n(&supply.registered, rc == 0, __ATOMIC_RELEASE);
    followBatteryLine();
    return rc;
}

// The flag goes first, so that no expiry after the listener's update announces it.
void unregisterSupply(UpsSupply &supply) {
    if (!supply.registered)
        return;
    __atomic_store_n(&supply.registered, false, __ATOMIC_RELEASE);
    followBatteryLine();
    vxk_power_supply_unregister(&supply.record);
}

// The MCU cuts the power after its power-down delay (power/down_delay); the line is only
// driven here, at the very end of a power-off, with nothing left to sleep for.
void requestPowerCut(struct vxk_power_off *) {
    gpioSetVal(&gpioShutdown, 1);
}

constinit struct vxk_power_off powerOff = {requestPowerCut, nullptr};

} // namespace

int registerMainsSupply(struct vxk_device *parent) {
    return registerSupply(mainsSupply, parent);
}

void unregisterMainsSupply() {
    unregisterSupply(mainsSupply);
}

int registerUpsBattery(struct vxk_device *parent) {
    return registerSupply(upsBattery, parent);
}

void unregisterUpsBattery() {
    unregisterSupply(upsBattery);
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
