// The client is a front end on libvornalux: the library's names are its own.
#pragma once

namespace vornalux {}

namespace vxctl {
using namespace vornalux;
} // namespace vxctl
