// The connection ids under which each line plan declares the board's lines.
#include "driver/core/board_model.h"
#include "driver/core/model_plan.h"
#include "driver/lines/gpio_bean.h"

namespace vornalux {
namespace {

constexpr int kPlanCount = 3;
static_assert(static_cast<int>(LinePlan::Model7And9) == kPlanCount - 1);

struct LineNames {
    GpioBean *bean;
    // Indexed by LinePlan; nullptr where the plan has no such line, so the record keeps
    // whatever name it had and is never claimed on that plan.
    const char *byPlan[kPlanCount];
};

constinit const LineNames kLineNames[] = {
    {&gpioWatchdogEnable, {"vornalux_gp6", "vornalux_gp22", "vornalux_gp39"}},
    {&gpioWatchdogHeartbeat, {"vornalux_gp5", "vornalux_gp27", "vornalux_gp32"}},
    {&gpioWatchdogExpired.gpio, {"vornalux_gp12", "vornalux_gp17", "vornalux_gp17"}},
    {&gpioShutdown, {"vornalux_gp16", "vornalux_gp18", "vornalux_gp18"}},
    {&gpioBuzzer, {"vornalux_gp20", nullptr, nullptr}},
    // The UPS battery input and the relay output share one pin; no model has both.
    {&gpioUpsBattery.gpio, {"vornalux_gp26", nullptr, nullptr}},
    {&gpioRelay, {"vornalux_gp26", nullptr, nullptr}},
    {&gpioLed, {nullptr, "vornalux_gp16", "vornalux_gp16"}},
    {&gpioButton.gpio, {nullptr, "vornalux_gp25", "vornalux_gp38"}},
    {&gpioI2cExpEnable, {nullptr, nullptr, "vornalux_gp6"}},
    {&gpioI2cExpFeedback, {nullptr, nullptr, "vornalux_gp34"}},
    {&gpioUsb1Disable, {nullptr, nullptr, "vornalux_gp30"}},
    {&gpioUsb1Fault, {nullptr, nullptr, "vornalux_gp0"}},
    {&gpioUsb2Disable, {nullptr, nullptr, "vornalux_gp31"}},
    {&gpioUsb2Fault, {nullptr, nullptr, "vornalux_gp1"}},
    {&gpioSoftSerTx, {"vornalux_gp13", "vornalux_gp23", "vornalux_gp37"}},
    {&gpioSoftSerRx, {"vornalux_gp19", "vornalux_gp24", "vornalux_gp33"}},
};

constexpr const char *kLineNamePrefix = "vornalux_gp";

} // namespace

GpioSet planGpios(LinePlan plan) {
    const size_t prefixLen = vxk_strlen(kLineNamePrefix);
    GpioSet gpios = 0;
    for (const LineNames &row : kLineNames) {
        const char *name = row.byPlan[static_cast<int>(plan)];
        unsigned int gpio = 0;
        if (name == nullptr || vxk_kstrtouint(name + prefixLen, 10, &gpio) != 0)
            continue;
        VXK_ASSERT(gpio < 64);
        gpios |= GpioSet{1} << gpio;
    }
    return gpios;
}

void setGPIO() {
    int plan = static_cast<int>(linePlanOf(model_num));
    for (const LineNames &row : kLineNames)
        if (row.byPlan[plan] != nullptr)
            row.bean->name = row.byPlan[plan];
}

} // namespace vornalux
