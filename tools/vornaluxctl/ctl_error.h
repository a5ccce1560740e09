// How a command fails: an exit status and the one line that tells the user why.
#pragma once

#include <string>

namespace vxctl {

// Exit statuses, the same for every verb.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the board or its files refused or failed the request
constexpr int kExitUsage = 2;   // the command line itself is wrong
constexpr int kExitRefused = 3; // an input file was refused before anything was written

struct CtlError {
    int status;
    std::string message; // one line, without the program name and without a newline
};

[[noreturn]] inline void fail(std::string message) {
    throw CtlError{kExitFailed, std::move(message)};
}
[[noreturn]] inline void usage_error(std::string message) {
    throw CtlError{kExitUsage, std::move(message)};
}
[[noreturn]] inline void refuse(std::string message) {
    throw CtlError{kExitRefused, std::move(message)};
}

} // namespace vxctl
