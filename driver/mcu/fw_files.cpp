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

int firmwareFileCount() {
    return sizeof(kFirmwareFiles) / sizeof(kFirmwareFiles[0]);
}

const DeviceFile &firmwareFile(int index) {
    VXK_ASSERT(index >= 0 && index < firmwareFileCount());
    return kFirmwareFiles[index];
}

} // namespace vornalux
