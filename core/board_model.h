// Everything that depends on the board model: module parameters, devices, attribute records.
#pragma once

#include "platform/kernel_services.h"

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
extern struct vxk_attribute devAttrMcuFwInstall;
extern struct vxk_attribute devAttrMcuFwInstallProgress;
extern struct vxk_attribute devAttrSecElSerialNum;

// Names the line records of model_num's group.
void setGPIO();

} // namespace vornalux
