// The library's three ways of failing, each a vornalux::Error of its kind.
#pragma once

#include <string>

#include <vornalux/error.h>

namespace vornalux {

[[noreturn]] inline void fail(const std::string &message) {
    throw Error(Error::Kind::failed, message);
}
[[noreturn]] inline void usage_error(const std::string &message) {
    throw Error(Error::Kind::invalid, message);
}
[[noreturn]] inline void refuse(const std::string &message) {
    throw Error(Error::Kind::refused, message);
}

} // namespace vornalux
