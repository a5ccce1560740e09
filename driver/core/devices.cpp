// The devices of each model: creation in groups, each with its files, and teardown.
#include "driver/core/board_model.h"
#include "driver/core/board_setup.h"
#include "driver/core/device_files.h"
#include "driver/core/model_plan.h"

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

struct DevicePlan {
    const char *name;
    vxk_device **handle;
    bool (*present)(int model);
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

// Indexed by DeviceId.
constinit const DevicePlan kDevices[kDeviceCount] = {
    {"buzzer", &pBuzzerDevice, standardPlan},
    {"relay", &pRelayDevice, modelHasRelay},
    {"ups", &pUpsDevice, modelHasUps},
    {"led", &pLedDevice, computeModulePlan},
    {"button", &pButtonDevice, computeModulePlan},
    {"expbus", &pExpBusDevice, model7And9Plan},
    {"usb1", &pUsb1Device, model7And9Plan},
    {"usb2", &pUsb2Device, model7And9Plan},
    {"sd", &pSdDevice, modelHasSd},
    {"watchdog", &pWatchdogDevice, everyModel},
    {"power", &pPowerDevice, everyModel},
    {"rs485", &pRs485Device, everyModel},
    {"mcu", &pMcuDevice, everyModel},
    {"sec_elem", &pSecElDevice, modelHasSecureElement},
};

struct FileFamily {
    int count;
    const DeviceFile &(*file)(int index);
};

// A device's files come family by family in this order, each family's in its own order:
// every family keeps its records and rows beside its handlers.
constexpr FileFamily kFileFamilies[] = {
    {kLineFileCount, lineFile},
    {kMcuSettingFileCount, mcuSettingFile},
    {kFirmwareFileCount, firmwareFile},
    {kSecElemFileCount, secElemFile},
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

constinit const DeviceId kTeardownOrder[] = {kLed,   kButton, kExpBus, kUsb1, kUsb2,
                                             kSd,    kBuzzer, kRelay,  kUps,  kWatchdog,
                                             kPower, kRs485,  kMcu,    kSecEl};

static_assert(sizeof(kCreationOrder) / sizeof(kCreationOrder[0]) == kDeviceCount);
static_assert(sizeof(kTeardownOrder) / sizeof(kTeardownOrder[0]) == kDeviceCount);

// 0 when every device of the group exists, else the first missing one's error.
int groupError(int first, int last) {
    for (int i = first; i <= last; ++i) {
        const DevicePlan &plan = kDevices[kCreationOrder[i].id];
        if (!plan.present(model_num) || !vxk_is_err_or_null(*plan.handle))
            continue;
        return *plan.handle == nullptr ? -VXK_ENOMEM : static_cast<int>(vxk_ptr_err(*plan.handle));
    }
    return 0;
}

// Which of the files of the families the model has.
bool fileWanted(FileWhen when) {
    switch (when) {
    case FileWhen::Always:
        return true;
    case FileWhen::SdModel:
        return modelHasSd(model_num);
    case FileWhen::UpsModel:
        return modelHasUps(model_num);
    case FileWhen::FwInstallModel:
        return modelHasFwInstall(model_num);
    }
    return false;
}

constexpr int familyFileTotal() {
    int total = 0;
    for (const FileFamily &family : kFileFamilies)
        total += family.count;
    return total;
}
// A device has at most every file of every family: its list cannot overflow.
static_assert(familyFileTotal() == kMaxDeviceFiles);
static_assert(kMaxDeviceFiles <= 64, "the list of a device's files lives on the probe's stack");

// Creates the device with the model's files of it, so they are there when it is announced.
struct vxk_device *createDevice(const DevicePlan &plan, struct vxk_device *parent) {
    struct vxk_attribute *attrs[kMaxDeviceFiles];
    int count = 0;
    for (const FileFamily &family : kFileFamilies)
        for (int i = 0; i < family.count; ++i) {
            const DeviceFile &file = family.file(i);
            if (file.device != plan.handle || !fileWanted(file.when))
                continue;
            attrs[count++] = file.attr;
        }
    return vxk_device_create_with_files(pDeviceClass, parent, plan.name, attrs, count);
}

// Its files go with the device.
void destroyDevice(DeviceId id) {
    const DevicePlan &plan = kDevices[id];
    vxk_device_destroy(*plan.handle);
    *plan.handle = nullptr;
    releaseLinesOf(id);
}

} // namespace

bool deviceExists(DeviceId id) {
    return !vxk_is_err_or_null(*kDevices[id].handle);
}

int createDevices(struct vxk_device *parent) {
    int groupStart = 0;
    for (int i = 0; i < kDeviceCount; ++i) {
        const DevicePlan &plan = kDevices[kCreationOrder[i].id];
        if (plan.present(model_num))
            *plan.handle = createDevice(plan, parent);
        if (!kCreationOrder[i].testAfter)
            continue;
        const int error = groupError(groupStart, i);
        if (error != 0)
            return error;
        groupStart = i + 1;
    }
    return 0;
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
