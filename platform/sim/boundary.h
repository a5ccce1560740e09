// What the boundary's service files over the simulated kernel share: the kernel, error
// handles as the kernel spells them, the device frameworks, and the checks of a sleeping
// service's or a registration's context.
#pragma once

#include <cstdint>
#include <string>

#include "sim/kernel/frameworks.h"
#include "sim/kernel/kernel_impl.h"

namespace vxsim::boundary {

template <typename T> T *err_ptr(int error) {
    return reinterpret_cast<T *>(static_cast<intptr_t>(error));
}

inline Kernel &kernel() {
    return Kernel::instance();
}

inline bool require_process(const char *what) {
    if (kernel().in_process())
        return true;
    kernel().violation(std::string(what) + " outside process context (it may sleep)");
    return false;
}

inline Frameworks &frameworks() {
    return Frameworks::instance();
}

// Registering with a framework may sleep, as in the kernel: process context only.
inline bool registering_ok(const char *what) {
    if (kernel().in_process())
        return true;
    kernel().violation(std::string(what) + " outside process context");
    return false;
}

} // namespace vxsim::boundary
