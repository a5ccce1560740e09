// The attribute records of the files the driver publishes, but for the MCU settings files
// (mcu/settings.cpp keeps those beside their commands): name, mode and handlers.
// Handlers that serve several files tell them apart by the address of these records.
#include "core/board_model.h"
#include "core/device_files.h"
#include "lines/line_attrs.h"
#include "mcu/firmware.h"
#include "secelem/atecc.h"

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
constinit vxk_attribute devAttrMcuFwInstall =         {"fw_install",          kWriteOnly, nullptr,                 fwInstall_store,          {}};
constinit vxk_attribute devAttrMcuFwInstallProgress = {"fw_install_progress", kReadOnly,  fwInstallProgress_show,  nullptr,                  {}};
constinit vxk_attribute devAttrSecElSerialNum =       {"serial_num",          kReadOnly,  devAttrAteccSerial_show, nullptr,                  {}};
// clang-format on

} // namespace vornalux
