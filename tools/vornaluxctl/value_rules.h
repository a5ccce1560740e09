// What the driver's writable files take, so that a value can be checked before it is
// written and a refusal (EINVAL) can say what would have been accepted.
#pragma once

#include <optional>
#include <string>

#include "tools/vornaluxctl/board_root.h"

namespace vxctl {

// The longest train a blink or beep file runs: the driver sleeps through it in the write.
constexpr long kMaxTrainMs = 5 * 60 * 1000;

// The width of the MCU's field behind a settings file; nullopt for other files.
std::optional<int> setting_width(const AttrName &name);

// A usage error, before anything is written, for a settings value that is not a whole
// number fitting the file's field.
void check_value(const AttrName &name, const std::string &value);

// What the file takes, as a clause after "the value was refused: "; empty when unknown.
std::string accepted_values(const AttrName &name);

} // namespace vxctl
