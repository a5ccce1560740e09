// What the driver's writable files take, so that a value can be checked before it is
// written and a refusal (EINVAL) can say what would have been accepted.
#pragma once

#include <string>

#include <vornalux/board_root.h>

namespace vornalux {

// The longest train a blink or beep file runs: the driver sleeps through it in the write.
constexpr long kMaxTrainMs = 5 * 60 * 1000;

// A usage error, before anything is written, for a value the file does not take: a setting
// outside its range (<vornalux/setting_rules.h>), anything for mcu/fw_install (which
// takes a firmware file, through fw install).
void check_value(const FileName &name, const std::string &value);

// What the file takes, as a clause after "the value was refused: "; empty when unknown.
std::string accepted_values(const FileName &name);

} // namespace vornalux
