// The firmware install's files: their records and their rows, on the models that install.
#include "driver/core/board_model.h"
#include "driver/core/device_files.h"
#include "driver/mcu/firmware.h"

namespace vornalux {

// clang-format off
constinit vxk_attribute devAttrMcuFwInstall =         {"fw_install",          kWriteOnly, nullptr,                fwInstall_store, {}};
constinit vxk_attribute devAttrMcuFwInstallProgress = {"fw_install_progress", kReadOnly,  fwInstallProgress_show, nullptr,         {}};
// clang-format on

namespace {

constinit const DeviceFile kFirmwareFiles[] = {
    {&pMcuDevice, &devAttrMcuFwInstall, FileWhen::FwInstallModel},
    {&pMcuDevice, &devAttrMcuFwInstallProgress, FileWhen::FwInstallModel},
};

} // namespace

static_assert(sizeof(kFirmwareFiles) / sizeof(kFirmwareFiles[0]) == kFirmwareFileCount);

const DeviceFile &firmwareFile(int index) {
    return VXK_WARN_ON(index < 0 || index >= kFirmwareFileCount) ? kNoFile
                                                                  : kFirmwareFiles[index];
}

} // namespace vornalux
