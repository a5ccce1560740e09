// The probe's and teardown's walks over the model tables: devices, files, line claims.
#pragma once

#include "driver/kernel_services.h"

namespace vornalux {

enum DeviceId {
    kBuzzer,
    kRelay,
    kUps,
    kLed,
    kButton,
    kExpBus,
    kUsb1,
    kUsb2,
    kSd,
    kWatchdog,
    kPower,
    kRs485,
    kMcu,
    kSecEl,
    kDeviceCount,
};

// A device exists when its handle is neither empty nor an error value.
bool deviceExists(DeviceId id);

// Keeps the first error of a stage that attempts every step.
inline void keepFirstError(int &result, int stepResult) {
    if (result == 0)
        result = stepResult;
}

// Creates model_num's devices in their order under parent, each with the model's files of
// it; 0, or at the first failing group test the error of its first failed device.
int createDevices(struct vxk_device *parent);
// Destroys each existing device with its files and releases the lines claimed for it;
// empties every handle.
void destroyDevices();

// Claims the lines of the existing devices and the lines every model has; 0 or the first
// error (every claim is attempted).
int claimLines();
// Releases the lines claimed for the device (a claim that never happened is skipped).
void releaseLinesOf(DeviceId id);
// Releases the lines every model has (watchdog and shutdown).
void releaseBoardLines();

} // namespace vornalux
