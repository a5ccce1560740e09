// How watch prints one change: its default line, a --format of the user's, or JSON.
#pragma once

#include <optional>
#include <string>

#include <vornalux/watch.h>

#include "tools/vornaluxctl/library.h"

namespace vxctl {

// %t time, %f DEVICE/FILE, %d DEVICE, %v value, %e edge, %% a percent sign. nullopt (with
// the reason in `error`) for an unknown field.
std::optional<std::string> formatted(const std::string &format, const Change &change,
                                     std::string *error = nullptr);
// Checks a format once, before anything is watched; a usage error for an unknown field.
void check_format(const std::string &format);

std::string json_line(const Change &change);

} // namespace vxctl
