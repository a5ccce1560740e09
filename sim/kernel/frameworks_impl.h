// What the framework models share between their files: the records the cores keep for the
// driver's objects, and the text helpers of their class files.
#pragma once

#include <memory>

#include "sim/kernel/frameworks.h"

namespace vxsim {

struct Frameworks::Led {
    vxk_led *record = nullptr;
    std::string trigger = "none";
    uint64_t generation = 0; // a trigger change stops the running trigger's timer
};

struct Frameworks::Input {
    vxk_input *record = nullptr;
    std::string sysfs_name; // input0 ...
    int key_state = 0;
    std::vector<InputEvent> events;
};

struct Frameworks::Supply {
    vxk_power_supply *record = nullptr;
    uint64_t changes = 0;
    std::vector<std::map<std::string, std::string>> uevents; // "add", then each "change"
};

namespace framework_models {

inline Kernel &kernel() {
    return Kernel::instance();
}

inline SysfsResult text(const std::string &s) {
    return {static_cast<long>(s.size()), s};
}

// sysfs hands a store its text; a trailing newline is the shell's, not the value's.
inline std::string strip_newline(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

inline std::optional<unsigned int> parse_unsigned(const std::string &s) {
    std::string t = strip_newline(s);
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<unsigned int>(std::stoul(t));
}

} // namespace framework_models

} // namespace vxsim
