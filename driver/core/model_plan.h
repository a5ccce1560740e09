// Which line plan and which optional functions a model number selects.
#pragma once

namespace vornalux {

// The board's wiring families: the Compute Module boards route the lines differently.
enum class LinePlan { Standard, Model4, Model7And9 };

// Every number that is not 4, 7 or 9 (also above 9, zero or negative) is a standard board.
LinePlan linePlanOf(int model);

bool modelHasRelay(int model);
bool modelHasUps(int model);
bool modelHasSd(int model);
bool modelHasSecureElement(int model);
bool modelHasFwInstall(int model);

} // namespace vornalux
