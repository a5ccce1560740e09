// The driver's watchdog record in the simulated kernel's watchdog core.
#include "platform/sim/boundary.h"

using vxsim::boundary::frameworks;
using vxsim::boundary::registering_ok;

extern "C" {

int vxk_watchdog_register(struct vxk_watchdog *wdd, struct vxk_device *) {
    return registering_ok("watchdog_register") ? frameworks().register_watchdog(wdd) : -VXK_EINVAL;
}

void vxk_watchdog_unregister(struct vxk_watchdog *wdd) {
    frameworks().unregister_watchdog(wdd);
}

} // extern "C"
