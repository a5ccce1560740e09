// The driver's mains supply in the simulated kernel's power-supply class, its power-off
// handler, and the firmware properties of the board's device.
#include "platform/sim/boundary.h"

using vxsim::boundary::frameworks;
using vxsim::boundary::registering_ok;

namespace {

// Only the board's own node carries properties in the simulation.
const std::vector<uint32_t> *board_property(struct vxk_device *dev, const char *name) {
    if (dev != reinterpret_cast<vxk_device *>(&vxsim::impl().board_device.dev))
        return nullptr;
    auto it = frameworks().board_properties.find(name);
    return it == frameworks().board_properties.end() ? nullptr : &it->second;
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
