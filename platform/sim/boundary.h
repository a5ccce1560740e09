// What the boundary's service files over the simulated kernel share: the kernel, error
// handles as the kernel spells them, and the check of a sleeping service's context.
#pragma once

#include <cstdint>
#include <string>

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

} // namespace vxsim::boundary
