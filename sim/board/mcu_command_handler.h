// One family of commands the simulated MCU firmware (or its boot loader) understands.
// The MCU's framer collects bytes from an 'X' on and asks its handlers how long the command
// is; a complete command goes to the handler that claimed it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vxsim {

class McuCommandHandler {
  public:
    virtual ~McuCommandHandler() = default;
    // For the bytes received so far of a command (beginning with 'X'): the command's total
    // length once the prefix tells it, 0 if it will need more bytes to tell, -1 if the
    // command is not this handler's.
    virtual int command_length(std::span<const uint8_t> prefix) const = 0;
    // The reply to a complete command, or nothing (no answer).
    virtual std::optional<std::vector<uint8_t>> handle(std::span<const uint8_t> command) = 0;
};

} // namespace vxsim
