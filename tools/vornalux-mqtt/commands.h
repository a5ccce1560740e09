// Commands from the broker: a message on "<prefix>/DEVICE/FILE/set" checked against the allow
// list (bridged_files.h) and its payload against what the file takes, before anything is
// written. A refusal is one line for the error topic.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <vornalux/board.h>

#include "tools/vornalux-mqtt/bridged_files.h"

namespace vxmqtt {

// The longest payload taken: the longest value a writable file takes is five digits, and a
// command is never a document.
constexpr size_t kMaxPayload = 32;

struct Command {
    const BridgedFile *file;
    std::string payload;
};
struct Refusal {
    std::string reason;
};

// target: what the topic names between the prefix and "/set" (Topics::command_target).
std::variant<Command, Refusal> check_command(std::string_view target, std::string_view payload,
                                             bool retained);
// Writes the command with the library's own checks (a setting's range); throws
// vornalux::Error, of kind invalid when nothing was written.
void run_command(const vornalux::Board &board, const Command &command);

} // namespace vxmqtt
