// The driver's input records (the button's key, the buzzer's bell) in the simulated kernel's
// input core.
#include "platform/sim/boundary.h"

using vxsim::boundary::frameworks;
using vxsim::boundary::registering_ok;

extern "C" {

int vxk_input_register(struct vxk_input *input, struct vxk_device *) {
    return registering_ok("input_register") ? frameworks().register_input(input) : -VXK_EINVAL;
}

void vxk_input_unregister(struct vxk_input *input) {
    frameworks().unregister_input(input);
}

void vxk_input_report_key(struct vxk_input *input, int pressed) {
    frameworks().report_key(input, pressed);
}

} // extern "C"
