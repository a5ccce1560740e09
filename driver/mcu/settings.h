// Attribute files backed by settings kept in the MCU.
#pragma once

#include "driver/kernel_services.h"

namespace vornalux {

// The settings files, each a record of its own: handlers tell them apart by identity.
extern struct vxk_attribute devAttrWatchdogEnableMode;
extern struct vxk_attribute devAttrWatchdogTimeout;
extern struct vxk_attribute devAttrWatchdogDownDelay;
extern struct vxk_attribute devAttrWatchdogSdSwitch;
extern struct vxk_attribute devAttrRs485Mode;
extern struct vxk_attribute devAttrRs485Params;
extern struct vxk_attribute devAttrPowerDownDelay;
extern struct vxk_attribute devAttrPowerDownEnableMode;
extern struct vxk_attribute devAttrPowerOffTime;
extern struct vxk_attribute devAttrPowerUpDelay;
extern struct vxk_attribute devAttrPowerUpMode;
extern struct vxk_attribute devAttrPowerSdSwitch;
extern struct vxk_attribute devAttrUpsPowerDelay;
extern struct vxk_attribute devAttrSdSdxEnabled;
extern struct vxk_attribute devAttrSdSd1Enabled;
extern struct vxk_attribute devAttrSdSdxRouting;
extern struct vxk_attribute devAttrSdSdxDefault;
extern struct vxk_attribute devAttrMcuConfig;
extern struct vxk_attribute devAttrMcuFwVersion;

int getMcuCmd(struct vxk_device *dev, struct vxk_attribute *attr, char *cmd);
long MCU_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf);
long MCU_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf, size_t count);
char toUpper(char c);

} // namespace vornalux
