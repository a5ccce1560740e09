// The firmware's identity query "XFW?": its version and, from major version 4 on, the model
// of the board it believes it runs on.
#pragma once

#include <optional>
#include <string>

#include "sim/board/mcu_command_handler.h"

namespace vxsim {

struct McuIdentityConfig {
    int fw_major = 4;
    int fw_minor = 2;
    int model = 0; // the board tells the MCU its model
    // The whole answer, sent as it stands instead of the one built from the fields above.
    std::optional<std::string> reply_text;
};

class McuIdentity : public McuCommandHandler {
  public:
    int command_length(std::span<const uint8_t> prefix) const override;
    std::optional<std::vector<uint8_t>> handle(std::span<const uint8_t> command) override;

    // The answer as the firmware builds it: "XFW" and a 6-character version and model field
    // ("4.02.7"), or for firmware of major version 3 or below only the version ("3.5").
    std::string answer() const;
    // "4.2" -> major 4, minor 2; false when the text is not of that form.
    bool set_version(const std::string &text);

    McuIdentityConfig config;
    int queries = 0;
};

} // namespace vxsim
