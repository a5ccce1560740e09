// Attribute handlers of the line files (status, blink, debounced value, minimum time, counter).
#pragma once

#include "driver/lines/gpio_bean.h"

namespace vornalux {

// The line files' records; handlers tell them apart by identity.
extern struct vxk_attribute devAttrBuzzerStatus;
extern struct vxk_attribute devAttrBuzzerBeep;
extern struct vxk_attribute devAttrWatchdogEnabled;
extern struct vxk_attribute devAttrWatchdogHeartbeat;
extern struct vxk_attribute devAttrWatchdogExpired;
extern struct vxk_attribute devAttrPowerDownEnabled;
extern struct vxk_attribute devAttrUpsBattery;
extern struct vxk_attribute devAttrRelayStatus;
extern struct vxk_attribute devAttrLedStatus;
extern struct vxk_attribute devAttrLedBlink;
extern struct vxk_attribute devAttrButtonStatus;
extern struct vxk_attribute devAttrButtonStatusDeb;
extern struct vxk_attribute devAttrButtonStatusDebMs;
extern struct vxk_attribute devAttrButtonStatusDebCnt;
extern struct vxk_attribute devAttrExpBusEnabled;
extern struct vxk_attribute devAttrExpBusAux;
extern struct vxk_attribute devAttrUsb1Disabled;
extern struct vxk_attribute devAttrUsb1Ok;
extern struct vxk_attribute devAttrUsb2Disabled;
extern struct vxk_attribute devAttrUsb2Ok;

GpioBean *gpioGetBean(struct vxk_device *dev, struct vxk_attribute *attr);
// Claimed as an output (flags 3 or 7): only outputs may be driven.
bool gpioIsOutput(const GpioBean *bean);
// The record of a debounced file; none when the file's record is not a debounced one.
DebouncedGpioBean *gpioGetDebouncedBean(struct vxk_device *dev, struct vxk_attribute *attr);

long devAttrGpio_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf);
long devAttrGpio_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf,
                       size_t count);
long devAttrGpioBlink_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf,
                            size_t count);
long devAttrGpioDeb_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf);
long devAttrGpioDebMsOn_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf);
long devAttrGpioDebMsOn_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf,
                              size_t count);
long devAttrGpioDebOnCnt_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf);
long devAttrGpioDebMsOff_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf);
long devAttrGpioDebMsOff_store(struct vxk_device *dev, struct vxk_attribute *attr, const char *buf,
                               size_t count);
long devAttrGpioDebOffCnt_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf);
long devAttrGpioMode_show(struct vxk_device *dev, struct vxk_attribute *attr, char *buf);
// There is deliberately no direction write: putting a line behind its claim's back would
// leave a debounced line's interrupt and timer running on a released line, take the serial
// port's lines from under it, and let teardown put the descriptor a second time.

} // namespace vornalux
