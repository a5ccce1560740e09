// What the boundary's service files over the simulated kernel share: the kernel, error
// handles as the kernel spells them, and the device frameworks.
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

inline Frameworks &frameworks() {
    return Frameworks::instance();
}

// The test's fault: the registration with this framework fails.
inline bool registration_fails(const char *framework) {
    return kernel().faults.framework_register.count(framework) != 0;
}

} // namespace vxsim::boundary
