// How the library fails: every function that fails throws vornalux::Error, whose what() is
// one line that names the file and says what went wrong there, as vornaluxctl prints it
// ("write /sys/class/vornalux/led/status: EPERM: the line is not an output").
#pragma once

#include <stdexcept>
#include <string>

namespace vornalux {

class Error : public std::runtime_error {
  public:
    enum class Kind {
        failed,  // the board or its files refused or failed the request
        invalid, // the request itself is wrong (a name, a value out of range); nothing was done
        refused, // a firmware file was refused before anything was written
    };

    Error(Kind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

} // namespace vornalux
