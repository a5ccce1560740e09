// The line files: their records and their rows. Each line file is its record here and its
// row below (and, for a line of its own, its row in line_lookup.cpp).
#include "driver/core/board_model.h"
#include "driver/core/device_files.h"
#include "driver/lines/line_attrs.h"

namespace vornalux {

// clang-format off
constinit vxk_attribute devAttrBuzzerStatus =         {"status",              kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrBuzzerBeep =           {"beep",                kWriteOnly, nullptr,                 devAttrGpioBlink_store,   {}};
constinit vxk_attribute devAttrWatchdogEnabled =      {"enabled",             kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrWatchdogHeartbeat =    {"heartbeat",           kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrWatchdogExpired =      {"expired",             kReadOnly,  devAttrGpioDeb_show,     nullptr,                  {}};
constinit vxk_attribute devAttrPowerDownEnabled =     {"down_enabled",        kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrUpsBattery =           {"battery",             kReadOnly,  devAttrGpioDeb_show,     nullptr,                  {}};
constinit vxk_attribute devAttrRelayStatus =          {"status",              kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrLedStatus =            {"status",              kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrLedBlink =             {"blink",               kWriteOnly, nullptr,                 devAttrGpioBlink_store,   {}};
constinit vxk_attribute devAttrButtonStatus =         {"status",              kReadOnly,  devAttrGpio_show,        nullptr,                  {}};
constinit vxk_attribute devAttrButtonStatusDeb =      {"status_deb",          kReadOnly,  devAttrGpioDeb_show,     nullptr,                  {}};
constinit vxk_attribute devAttrButtonStatusDebMs =    {"status_deb_ms",       kReadWrite, devAttrGpioDebMsOn_show, devAttrGpioDebMsOn_store, {}};
constinit vxk_attribute devAttrButtonStatusDebCnt =   {"status_deb_cnt",      kReadOnly,  devAttrGpioDebOnCnt_show, nullptr,                 {}};
constinit vxk_attribute devAttrExpBusEnabled =        {"enabled",             kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrExpBusAux =            {"aux",                 kReadOnly,  devAttrGpio_show,        nullptr,                  {}};
constinit vxk_attribute devAttrUsb1Disabled =         {"disabled",            kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrUsb1Ok =               {"ok",                  kReadOnly,  devAttrGpio_show,        nullptr,                  {}};
constinit vxk_attribute devAttrUsb2Disabled =         {"disabled",            kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrUsb2Ok =               {"ok",                  kReadOnly,  devAttrGpio_show,        nullptr,                  {}};
// clang-format on

namespace {

constexpr FileWhen A = FileWhen::Always;

// Each device's files in the order they are created.
constinit const DeviceFile kLineFiles[] = {
    {&pBuzzerDevice, &devAttrBuzzerStatus, A},
    {&pBuzzerDevice, &devAttrBuzzerBeep, A},
    {&pWatchdogDevice, &devAttrWatchdogEnabled, A},
    {&pWatchdogDevice, &devAttrWatchdogHeartbeat, A},
    {&pWatchdogDevice, &devAttrWatchdogExpired, A},
    {&pPowerDevice, &devAttrPowerDownEnabled, A},
    {&pUpsDevice, &devAttrUpsBattery, A},
    {&pRelayDevice, &devAttrRelayStatus, A},
    {&pLedDevice, &devAttrLedStatus, A},
    {&pLedDevice, &devAttrLedBlink, A},
    {&pButtonDevice, &devAttrButtonStatus, A},
    {&pButtonDevice, &devAttrButtonStatusDeb, A},
    {&pButtonDevice, &devAttrButtonStatusDebMs, A},
    {&pButtonDevice, &devAttrButtonStatusDebCnt, A},
    {&pExpBusDevice, &devAttrExpBusEnabled, A},
    {&pExpBusDevice, &devAttrExpBusAux, A},
    {&pUsb1Device, &devAttrUsb1Disabled, A},
    {&pUsb1Device, &devAttrUsb1Ok, A},
    {&pUsb2Device, &devAttrUsb2Disabled, A},
    {&pUsb2Device, &devAttrUsb2Ok, A},
};

} // namespace

static_assert(sizeof(kLineFiles) / sizeof(kLineFiles[0]) == kLineFileCount);

const DeviceFile &lineFile(int index) {
    return VXK_WARN_ON(index < 0 || index >= kLineFileCount) ? kNoFile : kLineFiles[index];
}

} // namespace vornalux
