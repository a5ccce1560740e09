// A file a family of attribute files contributes to a device: the device it joins, its
// record, and when the device gets it. The probe creates a device's files family by family.
#pragma once

#include "platform/kernel_services.h"

namespace vornalux {

constexpr unsigned short kReadWrite = 0660;
constexpr unsigned short kReadOnly = 0440;
constexpr unsigned short kWriteOnly = 0220;

enum class FileWhen { Always, SdExists, UpsExists, FwInstallModel };

struct DeviceFile {
    struct vxk_device **device; // the device's handle
    struct vxk_attribute *attr;
    FileWhen when;
};

} // namespace vornalux
