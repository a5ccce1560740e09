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

// How many files each family has; each family checks its table against its count at compile
// time. So the most files a device can have is known here, and a list of a device's files
// sized by it cannot overflow, whatever the tables say.
constexpr int kLineFileCount = 20;
constexpr int kMcuSettingFileCount = 19;
constexpr int kFirmwareFileCount = 2;
constexpr int kSecElemFileCount = 1;
constexpr int kMaxDeviceFiles =
    kLineFileCount + kMcuSettingFileCount + kFirmwareFileCount + kSecElemFileCount;

// Each family's files, index 0 to its count - 1, in the order the probe creates them within
// a device. The families define these beside their handlers: lines/, mcu/ (settings and
// firmware), secelem/. An index out of range gets kNoFile.
const DeviceFile &lineFile(int index);
const DeviceFile &mcuSettingFile(int index);
const DeviceFile &firmwareFile(int index);
const DeviceFile &secElemFile(int index);

// A file of no device: it joins none.
inline constexpr DeviceFile kNoFile = {nullptr, nullptr, FileWhen::Always};

} // namespace vornalux
