// Module entry, probe and teardown.
#pragma once

#include "driver/kernel_services.h"

namespace vornalux {

extern bool softUartInitialized;
extern const struct vxk_platform_driver vornalux_driver;

int init_module();
void cleanup_module();
int vornalux_init(struct vxk_platform_device *pdev);
void vornalux_exit(struct vxk_platform_device *pdev);
void cleanup();

} // namespace vornalux
