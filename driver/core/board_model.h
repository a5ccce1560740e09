// Everything that depends on the board model: module parameters and device handles. The
// attribute records live with their families' handlers (lines/, mcu/, secelem/).
#pragma once

#include "driver/kernel_services.h"

// Module parameters; C linkage so the module loader can bind them by name.
extern "C" int model_num;
extern "C" int model_num_fallback;

namespace vornalux {

extern struct vxk_class *pDeviceClass;
extern struct vxk_device *pBuzzerDevice;
extern struct vxk_device *pRelayDevice;
extern struct vxk_device *pUpsDevice;
extern struct vxk_device *pLedDevice;
extern struct vxk_device *pButtonDevice;
extern struct vxk_device *pExpBusDevice;
extern struct vxk_device *pUsb1Device;
extern struct vxk_device *pUsb2Device;
extern struct vxk_device *pSdDevice;
extern struct vxk_device *pWatchdogDevice;
extern struct vxk_device *pPowerDevice;
extern struct vxk_device *pRs485Device;
extern struct vxk_device *pMcuDevice;
extern struct vxk_device *pSecElDevice;

// Names the line records of model_num's group.
void setGPIO();

} // namespace vornalux
