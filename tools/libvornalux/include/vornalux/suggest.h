// "Did you mean": the known name closest to a mistyped one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vornalux {

// The candidate within a small edit distance of `typed` (one edit for short names, up to
// three for long ones; a swap of two neighbours counts as one), the closest first; nullopt
// when none is that close.
std::optional<std::string> closest_name(const std::string &typed,
                                        const std::vector<std::string> &candidates);

// "; did you mean 'led'?" or nothing.
std::string did_you_mean(const std::string &typed, const std::vector<std::string> &candidates);

} // namespace vornalux
