// How watch prints one change: its default line, a --format of the user's, or JSON.
#pragma once

#include <optional>
#include <string>

namespace vxctl {

struct Change {
    std::string time; // "SECONDS.MICROSECONDS"
    std::string file; // "button/status_deb"
    std::string value;
    std::string edge; // "rising", "falling", or "" for a first value or another change
};

// %t time, %f DEVICE/FILE, %d DEVICE, %v value, %e edge, %% a percent sign. nullopt (with
// the reason in `error`) for an unknown field.
std::optional<std::string> formatted(const std::string &format, const Change &change,
                                     std::string *error = nullptr);
// Checks a format once, before anything is watched; a usage error for an unknown field.
void check_format(const std::string &format);

std::string json_line(const Change &change);

// The edge from one value to the next: 0 to 1 rises, 1 to 0 falls.
std::string edge_between(const std::string &before, const std::string &after);

} // namespace vxctl
