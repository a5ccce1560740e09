// A file a family of attribute files contributes to a device: the device it joins, its
// record, and when the device gets it. A device is created with its files, family by family.
#pragma once

#include "driver/kernel_services.h"

namespace vornalux {

constexpr unsigned short kReadWrite = 0660;
constexpr unsigned short kReadOnly = 0440;
constexpr unsigned short kWriteOnly = 0220;

// The models that have a file: every one, those with an SD card switch, a UPS, firmware install.
enum class FileWhen { Always, SdModel, UpsModel, FwInstallModel };

struct DeviceFile {
    struct vxk_device **device; // the device's handle
    struct vxk_attribute *attr;
    FileWhen when;
};

// Each family's files, in the order the probe creates them within a device. The families
// define these beside their handlers: lines/, mcu/ (settings and firmware), secelem/.
int lineFileCount();
const DeviceFile &lineFile(int index);
int mcuSettingFileCount();
const DeviceFile &mcuSettingFile(int index);
int firmwareFileCount();
const DeviceFile &firmwareFile(int index);
int secElemFileCount();
const DeviceFile &secElemFile(int index);

} // namespace vornalux
