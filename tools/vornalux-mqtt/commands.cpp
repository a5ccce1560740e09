/*
 * Handles a command in two steps: check_command() judges it without touching the board and gives a
 * Command or a Refusal, and run_command() later writes the Command. Both steps read a line's
 * payload through line_command(), so they agree on which words count.
 */
#include "tools/vornalux-mqtt/commands.h"

#include <algorithm>

#include <vornalux/board_root.h>
#include <vornalux/file_kinds.h>

namespace vxmqtt {
namespace {

constexpr const char *kNothingWritten = "; nothing was written";

// Printable ASCII only: a board value is never anything else, and a refusal quotes it.
bool is_text(std::string_view payload) {
    // Bytes above 0x7e fail whether char is signed or not: a signed one is negative and falls
    // below 0x20. An empty payload passes.
    return std::all_of(payload.begin(), payload.end(),
                       [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// Home Assistant's payloads and the words a person types, for the three things a line does.
enum class LineCommand { on, off, toggle, none };

// The match is exact: "On" or "1 " gives none.
LineCommand line_command(std::string_view payload) {
    if (payload == "1" || payload == "ON" || payload == "on")
        return LineCommand::on;
    if (payload == "0" || payload == "OFF" || payload == "off")
        return LineCommand::off;
    if (payload == "toggle" || payload == "TOGGLE")
        return LineCommand::toggle;
    return LineCommand::none;
}

bool is_line(const BridgedFile &file) {
    return vornalux::file_kind(file.file_name()) == vornalux::FileKind::line;
}

std::string refused_payload(const BridgedFile &file, std::string_view payload) {
    return file.text() + " takes 1 or 0, ON or OFF, or toggle, not '" + std::string(payload) +
           "'" + kNothingWritten;
}

} // namespace

std::variant<Command, Refusal> check_command(std::string_view target, std::string_view payload,
                                             bool retained) {
    // Tested first, so a retained message is refused whatever it names or holds.
    if (retained)
        return Refusal{"a retained command is not taken (it would run again at every "
                       "reconnect)" + std::string(kNothingWritten)};
    std::optional<vornalux::DeviceArg> name = vornalux::parse_device_arg(std::string(target));
    // A name without a file part, or one that does not parse, ends as nullptr and gets the same
    // refusal as a file outside the list.
    const BridgedFile *file =
        name && name->file ? writable_file(name->device, *name->file) : nullptr;
    if (file == nullptr)
        return Refusal{"the bridge writes only " + writable_list() + kNothingWritten};
    // Stands before the refusal that quotes the payload, so that one repeats at most 32 printable
    // characters.
    if (payload.size() > kMaxPayload || !is_text(payload))
        return Refusal{file->text() + " takes a value of at most " + std::to_string(kMaxPayload) +
                       " printable characters" + kNothingWritten};
    // Other files' values are not judged here; run_command() passes them to board.set().
    if (is_line(*file) && line_command(payload) == LineCommand::none)
        return Refusal{refused_payload(*file, payload)};
    return Command{file, std::string(payload)};
}

void run_command(const vornalux::Board &board, const Command &command) {
    const std::string name = command.file->text();
    if (!is_line(*command.file))
        return board.set(name, command.payload);
    switch (line_command(command.payload)) {
    case LineCommand::on:
        return board.on(name);
    case LineCommand::off:
        return board.off(name);
    // Stands for toggle: check_command() lets no line command through whose word gives none.
    default:
        return board.toggle(name);
    }
}

} // namespace vxmqtt
