// The framework services of the boundary over the simulated kernel's models.
#include "sim/kernel/frameworks.h"

#include "sim/kernel/kernel_impl.h"

using vxsim::Frameworks;

namespace {

Frameworks &frameworks() {
    return Frameworks::instance();
}

// Only the board's own node carries properties in the simulation.
const std::vector<uint32_t> *board_property(struct vxk_device *dev, const char *name) {
    if (dev != reinterpret_cast<vxk_device *>(&vxsim::impl().board_device.dev))
        return nullptr;
    auto it = frameworks().board_properties.find(name);
    return it == frameworks().board_properties.end() ? nullptr : &it->second;
}

bool registering_ok(const char *what) {
    if (vxsim::Kernel::instance().in_process())
        return true;
    vxsim::Kernel::instance().violation(std::string(what) + " outside process context");
    return false;
}

} // namespace

extern "C" {

int vxk_device_property_read_u32(struct vxk_device *dev, const char *name, uint32_t *value) {
    const std::vector<uint32_t> *cells = board_property(dev, name);
    if (cells == nullptr)
        return -VXK_EINVAL;
    if (cells->empty())
        return -VXK_ENODATA; // a boolean property has no value
    *value = cells->front();
    return 0;
}

bool vxk_device_property_present(struct vxk_device *dev, const char *name) {
    return board_property(dev, name) != nullptr;
}

int vxk_watchdog_register(struct vxk_watchdog *wdd, struct vxk_device *) {
    return registering_ok("watchdog_register") ? frameworks().register_watchdog(wdd) : -VXK_EINVAL;
}

void vxk_watchdog_unregister(struct vxk_watchdog *wdd) {
    frameworks().unregister_watchdog(wdd);
}

int vxk_led_register(struct vxk_led *led, struct vxk_device *) {
    return registering_ok("led_register") ? frameworks().register_led(led) : -VXK_EINVAL;
}

void vxk_led_unregister(struct vxk_led *led) {
    frameworks().unregister_led(led);
}

int vxk_input_register(struct vxk_input *input, struct vxk_device *) {
    return registering_ok("input_register") ? frameworks().register_input(input) : -VXK_EINVAL;
}

void vxk_input_unregister(struct vxk_input *input) {
    frameworks().unregister_input(input);
}

void vxk_input_report_key(struct vxk_input *input, int pressed) {
    frameworks().report_key(input, pressed);
}

int vxk_power_supply_register(struct vxk_power_supply *psy, struct vxk_device *) {
    return registering_ok("power_supply_register") ? frameworks().register_supply(psy)
                                                   : -VXK_EINVAL;
}

void vxk_power_supply_unregister(struct vxk_power_supply *psy) {
    frameworks().unregister_supply(psy);
}

void vxk_power_supply_changed(struct vxk_power_supply *psy) {
    frameworks().supply_changed(psy);
}

int vxk_power_off_register(struct vxk_power_off *off) {
    return registering_ok("power-off register") ? frameworks().register_power_off(off)
                                                : -VXK_EINVAL;
}

void vxk_power_off_unregister(struct vxk_power_off *off) {
    frameworks().unregister_power_off(off);
}

} // extern "C"
