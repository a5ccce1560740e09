// Attribute files backed by settings kept in the MCU.
#pragma once

#include "platform/kernel_services.h"

namespace vornalux {

int getMcuCmd(struct vxk_device *dev, struct vxk_attribute *attr, char *cmd);
long MCU_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf);
long MCU_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf, size_t count);
char toUpper(char c);

} // namespace vornalux
