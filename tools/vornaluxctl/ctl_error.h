// How a command fails: an exit status and the one line that tells the user why. The
// library's errors (vornalux::Error) are the client's: their kind gives the status.
#pragma once

#include <string>

#include <vornalux/error.h>

#include "tools/vornaluxctl/library.h"

namespace vxctl {

// Exit statuses, the same for every verb.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the board or its files refused or failed the request
constexpr int kExitUsage = 2;   // the command line itself is wrong
constexpr int kExitRefused = 3; // an input file was refused before anything was written

using CtlError = vornalux::Error;

inline int exit_status(const CtlError &error) {
    switch (error.kind()) {
    case CtlError::Kind::invalid:
        return kExitUsage;
    case CtlError::Kind::refused:
        return kExitRefused;
    default:
        return kExitFailed;
    }
}

[[noreturn]] inline void fail(const std::string &message) {
    throw CtlError(CtlError::Kind::failed, message);
}
[[noreturn]] inline void usage_error(const std::string &message) {
    throw CtlError(CtlError::Kind::invalid, message);
}

} // namespace vxctl
