// The driver's LED record in the simulated kernel's LED class.
#include "platform/sim/boundary.h"

using vxsim::boundary::frameworks;
using vxsim::boundary::registering_ok;

extern "C" {

int vxk_led_register(struct vxk_led *led, struct vxk_device *) {
    return registering_ok("led_register") ? frameworks().register_led(led) : -VXK_EINVAL;
}

void vxk_led_unregister(struct vxk_led *led) {
    frameworks().unregister_led(led);
}

} // extern "C"
