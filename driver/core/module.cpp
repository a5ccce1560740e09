// Module identity, parameters and the platform driver the kernel binds to the board node.
#include "driver/core/board_model.h"
#include "driver/core/driver.h"

extern "C" {
constinit int model_num = -1;
constinit int model_num_fallback = -1;
}

namespace vornalux {

// Both parameters are read-only after load: the model can only be forced at load time.
constexpr unsigned short kParamReadOnly = 0444;

constexpr const char *vornalux_of_match[] = {"zentrovia,vornalux", nullptr};

constinit const struct vxk_platform_driver vornalux_driver = {
    "vornalux",
    vornalux_of_match,
    vornalux_init,
    vornalux_exit,
};

int init_module() {
    return vxk_platform_driver_register(&vornalux_driver);
}

// Unregistering runs vornalux_exit first when the board device is still bound.
void cleanup_module() {
    vxk_platform_driver_unregister(&vornalux_driver);
}

constexpr struct vxk_module_param kModuleParams[] = {
    {"model_num", &model_num, kParamReadOnly, "Vornalux model number"},
    {"model_num_fallback", &model_num_fallback, kParamReadOnly,
     "Vornalux model number auto-detect fail fallback"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace vornalux

// The loader finds the module by this C name, so it lives outside the namespace.
extern "C" constinit const struct vxk_module vornalux_module = {
    "vornalux",
    "Vornalux driver module",
    VORNALUX_VERSION,
    "GPL",
    vornalux::kModuleParams,
    vornalux::init_module,
    vornalux::cleanup_module,
};
