// The probe's and teardown's walks over the model tables: devices, files, line claims.
#pragma once

#include "platform/kernel_services.h"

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

// Creates model_num's devices in their order; false at the first failing group test.
bool createDevices();
// Creates the files of every existing device; the OR of all results.
int createDeviceFiles();
// Removes the files of each existing device, destroys it and releases the lines claimed
// for it; empties every handle.
void destroyDevices();

// Claims the lines of the existing devices and the lines every model has; the OR of all
// results.
int claimLines();
// Releases the lines claimed for the device (a claim that never happened is skipped).
void releaseLinesOf(DeviceId id);
// Releases the lines every model has (watchdog and shutdown).
void releaseBoardLines();

} // namespace vornalux
