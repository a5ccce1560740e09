// Which line plan and which optional functions a model number selects.
#pragma once

#include <stdint.h>

namespace vornalux {

// The board's wiring families: the Compute Module boards route the lines differently.
enum class LinePlan { Standard, Model4, Model7And9 };

// Every number that is not 4, 7 or 9 (also above 9, zero or negative) is a standard board.
LinePlan linePlanOf(int model);

// GPIO numbers as bits: bit N stands for GPIO N (the Pis have at most 58).
using GpioSet = uint64_t;
// The Pi GPIOs that the plan's line names stand for.
GpioSet planGpios(LinePlan plan);

bool modelHasRelay(int model);
bool modelHasUps(int model);
bool modelHasSd(int model);
bool modelHasSecureElement(int model);
bool modelHasFwInstall(int model);

} // namespace vornalux
