// The attribute records of every file the driver can publish: name, mode and handlers.
// Handlers that serve several files tell them apart by the address of these records.
#include "core/board_model.h"
#include "lines/line_attrs.h"
#include "mcu/firmware.h"
#include "mcu/settings.h"
#include "secelem/atecc.h"

namespace vornalux {

constexpr unsigned short kReadWrite = 0660;
constexpr unsigned short kReadOnly = 0440;
constexpr unsigned short kWriteOnly = 0220;

// clang-format off
constinit vxk_attribute devAttrBuzzerStatus =         {"status",              kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrBuzzerBeep =           {"beep",                kWriteOnly, nullptr,                 devAttrGpioBlink_store,   {}};
constinit vxk_attribute devAttrWatchdogEnabled =      {"enabled",             kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrWatchdogHeartbeat =    {"heartbeat",           kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrWatchdogExpired =      {"expired",             kReadOnly,  devAttrGpioDeb_show,     nullptr,                  {}};
constinit vxk_attribute devAttrWatchdogEnableMode =   {"enable_mode",         kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrWatchdogTimeout =      {"timeout",             kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrWatchdogDownDelay =    {"down_delay",          kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrWatchdogSdSwitch =     {"sd_switch",           kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrRs485Mode =            {"mode",                kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrRs485Params =          {"params",              kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrPowerDownEnabled =     {"down_enabled",        kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrPowerDownDelay =       {"down_delay",          kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrPowerDownEnableMode =  {"down_enable_mode",    kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrPowerOffTime =         {"off_time",            kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrPowerUpDelay =         {"up_delay",            kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrPowerUpMode =          {"up_mode",             kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrPowerSdSwitch =        {"sd_switch",           kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrUpsBattery =           {"battery",             kReadOnly,  devAttrGpioDeb_show,     nullptr,                  {}};
constinit vxk_attribute devAttrUpsPowerDelay =        {"power_delay",         kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrRelayStatus =          {"status",              kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrLedStatus =            {"status",              kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrLedBlink =             {"blink",               kWriteOnly, nullptr,                 devAttrGpioBlink_store,   {}};
constinit vxk_attribute devAttrButtonStatus =         {"status",              kReadOnly,  devAttrGpio_show,        nullptr,                  {}};
constinit vxk_attribute devAttrButtonStatusDeb =      {"status_deb",          kReadOnly,  devAttrGpioDeb_show,     nullptr,                  {}};
constinit vxk_attribute devAttrButtonStatusDebMs =    {"status_deb_ms",       kReadWrite, devAttrGpioDebMsOn_show, devAttrGpioDebMsOn_store, {}};
constinit vxk_attribute devAttrButtonStatusDebCnt =   {"status_deb_cnt",      kReadOnly,  devAttrGpioDebOnCnt_show, nullptr,                 {}};
constinit vxk_attribute devAttrExpBusEnabled =        {"enabled",             kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrExpBusAux =            {"aux",                 kReadOnly,  devAttrGpio_show,        nullptr,                  {}};
constinit vxk_attribute devAttrSdSdxEnabled =         {"sdx_enabled",         kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrSdSd1Enabled =         {"sd1_enabled",         kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrSdSdxRouting =         {"sdx_routing",         kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrSdSdxDefault =         {"sdx_default",         kReadWrite, MCU_show,                MCU_store,                {}};
constinit vxk_attribute devAttrUsb1Disabled =         {"disabled",            kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrUsb1Ok =               {"ok",                  kReadOnly,  devAttrGpio_show,        nullptr,                  {}};
constinit vxk_attribute devAttrUsb2Disabled =         {"disabled",            kReadWrite, devAttrGpio_show,        devAttrGpio_store,        {}};
constinit vxk_attribute devAttrUsb2Ok =               {"ok",                  kReadOnly,  devAttrGpio_show,        nullptr,                  {}};
constinit vxk_attribute devAttrMcuConfig =            {"config",              kWriteOnly, nullptr,                 MCU_store,                {}};
constinit vxk_attribute devAttrMcuFwVersion =         {"fw_version",          kReadOnly,  MCU_show,                nullptr,                  {}};
constinit vxk_attribute devAttrMcuFwInstall =         {"fw_install",          kWriteOnly, nullptr,                 fwInstall_store,          {}};
constinit vxk_attribute devAttrMcuFwInstallProgress = {"fw_install_progress", kReadOnly,  fwInstallProgress_show,  nullptr,                  {}};
constinit vxk_attribute devAttrSecElSerialNum =       {"serial_num",          kReadOnly,  devAttrAteccSerial_show, nullptr,                  {}};
// clang-format on

} // namespace vornalux
