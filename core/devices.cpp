// The devices of each model: creation in groups, their files, and teardown.
#include "core/board_model.h"
#include "core/board_setup.h"
#include "core/model_plan.h"

namespace vornalux {

constinit struct vxk_class *pDeviceClass = nullptr;
constinit struct vxk_device *pBuzzerDevice = nullptr;
constinit struct vxk_device *pRelayDevice = nullptr;
constinit struct vxk_device *pUpsDevice = nullptr;
constinit struct vxk_device *pLedDevice = nullptr;
constinit struct vxk_device *pButtonDevice = nullptr;
constinit struct vxk_device *pExpBusDevice = nullptr;
constinit struct vxk_device *pUsb1Device = nullptr;
constinit struct vxk_device *pUsb2Device = nullptr;
constinit struct vxk_device *pSdDevice = nullptr;
constinit struct vxk_device *pWatchdogDevice = nullptr;
constinit struct vxk_device *pPowerDevice = nullptr;
constinit struct vxk_device *pRs485Device = nullptr;
constinit struct vxk_device *pMcuDevice = nullptr;
constinit struct vxk_device *pSecElDevice = nullptr;

namespace {

enum class FileWhen { Always, SdExists, UpsExists, FwInstallModel };

struct DeviceFile {
    vxk_attribute *attr; // nullptr ends the list
    FileWhen when;
};

constexpr int kMaxFilesPerDevice = 7; // watchdog and power

struct DevicePlan {
    const char *name;
    vxk_device **handle;
    bool (*present)(int model);
    DeviceFile files[kMaxFilesPerDevice];
};

bool standardPlan(int model) {
    return linePlanOf(model) == LinePlan::Standard;
}
bool computeModulePlan(int model) {
    return linePlanOf(model) != LinePlan::Standard;
}
bool model7And9Plan(int model) {
    return linePlanOf(model) == LinePlan::Model7And9;
}
bool everyModel(int) {
    return true;
}

constexpr FileWhen A = FileWhen::Always;

// Indexed by DeviceId; each device's files in the order they are created.
constinit const DevicePlan kDevices[kDeviceCount] = {
    {"buzzer", &pBuzzerDevice, standardPlan, {{&devAttrBuzzerStatus, A}, {&devAttrBuzzerBeep, A}}},
    {"relay", &pRelayDevice, modelHasRelay, {{&devAttrRelayStatus, A}}},
    {"ups", &pUpsDevice, modelHasUps, {{&devAttrUpsBattery, A}, {&devAttrUpsPowerDelay, A}}},
    {"led", &pLedDevice, computeModulePlan, {{&devAttrLedStatus, A}, {&devAttrLedBlink, A}}},
    {"button",
     &pButtonDevice,
     computeModulePlan,
     {{&devAttrButtonStatus, A},
      {&devAttrButtonStatusDeb, A},
      {&devAttrButtonStatusDebMs, A},
      {&devAttrButtonStatusDebCnt, A}}},
    {"expbus",
     &pExpBusDevice,
     model7And9Plan,
     {{&devAttrExpBusEnabled, A}, {&devAttrExpBusAux, A}}},
    {"usb1", &pUsb1Device, model7And9Plan, {{&devAttrUsb1Disabled, A}, {&devAttrUsb1Ok, A}}},
    {"usb2", &pUsb2Device, model7And9Plan, {{&devAttrUsb2Disabled, A}, {&devAttrUsb2Ok, A}}},
    {"sd",
     &pSdDevice,
     modelHasSd,
     {{&devAttrSdSdxEnabled, A},
      {&devAttrSdSd1Enabled, A},
      {&devAttrSdSdxRouting, A},
      {&devAttrSdSdxDefault, A}}},
    {"watchdog",
     &pWatchdogDevice,
     everyModel,
     {{&devAttrWatchdogEnabled, A},
      {&devAttrWatchdogHeartbeat, A},
      {&devAttrWatchdogExpired, A},
      {&devAttrWatchdogEnableMode, A},
      {&devAttrWatchdogTimeout, A},
      {&devAttrWatchdogDownDelay, A},
      {&devAttrWatchdogSdSwitch, FileWhen::SdExists}}},
    {"power",
     &pPowerDevice,
     everyModel,
     {{&devAttrPowerDownEnabled, A},
      {&devAttrPowerDownDelay, A},
      {&devAttrPowerDownEnableMode, A},
      {&devAttrPowerOffTime, A},
      {&devAttrPowerUpDelay, A},
      {&devAttrPowerUpMode, FileWhen::UpsExists},
      {&devAttrPowerSdSwitch, FileWhen::SdExists}}},
    {"rs485", &pRs485Device, everyModel, {{&devAttrRs485Mode, A}, {&devAttrRs485Params, A}}},
    {"mcu",
     &pMcuDevice,
     everyModel,
     {{&devAttrMcuConfig, A},
      {&devAttrMcuFwVersion, A},
      {&devAttrMcuFwInstall, FileWhen::FwInstallModel},
      {&devAttrMcuFwInstallProgress, FileWhen::FwInstallModel}}},
    {"sec_elem", &pSecElDevice, modelHasSecureElement, {{&devAttrSecElSerialNum, A}}},
};

struct CreationStep {
    DeviceId id;
    // The devices created since the previous test are tested together after this one, so
    // a failure stops the creation of every later device.
    bool testAfter;
};

constinit const CreationStep kCreationOrder[] = {
    {kBuzzer, true},  {kRelay, true},  {kUps, true},  {kLed, false},  {kButton, true},
    {kExpBus, false}, {kUsb1, false},  {kUsb2, true}, {kSd, true},    {kWatchdog, false},
    {kPower, false},  {kRs485, false}, {kMcu, true},  {kSecEl, true},
};

constinit const DeviceId kFileOrder[] = {kBuzzer, kWatchdog, kRs485, kPower, kUps,  kRelay, kLed,
                                         kButton, kExpBus,   kSd,    kUsb1,  kUsb2, kMcu,   kSecEl};

constinit const DeviceId kTeardownOrder[] = {kLed,   kButton, kExpBus, kUsb1, kUsb2,
                                             kSd,    kBuzzer, kRelay,  kUps,  kWatchdog,
                                             kPower, kRs485,  kMcu,    kSecEl};

static_assert(sizeof(kCreationOrder) / sizeof(kCreationOrder[0]) == kDeviceCount);
static_assert(sizeof(kFileOrder) / sizeof(kFileOrder[0]) == kDeviceCount);
static_assert(sizeof(kTeardownOrder) / sizeof(kTeardownOrder[0]) == kDeviceCount);

bool stepsCreated(int first, int last) {
    for (int i = first; i <= last; ++i) {
        const DevicePlan &plan = kDevices[kCreationOrder[i].id];
        if (plan.present(model_num) && vxk_is_err_or_null(*plan.handle))
            return false;
    }
    return true;
}

bool fileWanted(FileWhen when) {
    switch (when) {
    case FileWhen::Always:
        return true;
    case FileWhen::SdExists:
        return deviceExists(kSd);
    case FileWhen::UpsExists:
        return deviceExists(kUps);
    case FileWhen::FwInstallModel:
        return modelHasFwInstall(model_num);
    }
    return false;
}

int createFilesOf(const DevicePlan &plan) {
    int result = 0;
    for (const DeviceFile &file : plan.files)
        if (file.attr != nullptr && fileWanted(file.when))
            result |= vxk_device_create_file(*plan.handle, file.attr);
    return result;
}

// Files that were never created are removed all the same: the kernel ignores that.
void destroyDevice(DeviceId id) {
    const DevicePlan &plan = kDevices[id];
    for (const DeviceFile &file : plan.files)
        if (file.attr != nullptr)
            vxk_device_remove_file(*plan.handle, file.attr);
    vxk_device_destroy(*plan.handle);
    *plan.handle = nullptr;
    releaseLinesOf(id);
}

} // namespace

bool deviceExists(DeviceId id) {
    return !vxk_is_err_or_null(*kDevices[id].handle);
}

bool createDevices() {
    int groupStart = 0;
    for (int i = 0; i < kDeviceCount; ++i) {
        const DevicePlan &plan = kDevices[kCreationOrder[i].id];
        if (plan.present(model_num))
            *plan.handle = vxk_device_create(pDeviceClass, plan.name);
        if (!kCreationOrder[i].testAfter)
            continue;
        if (!stepsCreated(groupStart, i))
            return false;
        groupStart = i + 1;
    }
    return true;
}

int createDeviceFiles() {
    int result = 0;
    for (DeviceId id : kFileOrder)
        if (deviceExists(id))
            result |= createFilesOf(kDevices[id]);
    return result;
}

void destroyDevices() {
    for (DeviceId id : kTeardownOrder) {
        if (deviceExists(id))
            destroyDevice(id);
        // A failed creation leaves an error value; the next probe starts from empty handles.
        *kDevices[id].handle = nullptr;
    }
}

} // namespace vornalux
