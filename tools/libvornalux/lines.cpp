// on, off, toggle and blink: the board's output lines.
#include <vornalux/board.h>
#include <vornalux/file_kinds.h>
#include <vornalux/value_rules.h>

#include "tools/libvornalux/fail.h"

namespace vornalux {
namespace {

struct Target {
    FileName name;
    bool inverted = false;
};

const char *what_it_is(FileKind kind) {
    switch (kind) {
    case FileKind::setting:
        return "is a setting kept by the MCU, not a line";
    case FileKind::pulse:
        return "takes a pulse train, not a line level";
    case FileKind::minimum_time:
        return "is the debouncer's minimum time, not a line";
    case FileKind::firmware:
        return "takes a firmware file, not a line level";
    case FileKind::unknown:
        return "is not known to this vornaluxctl as a line";
    default:
        return "is a read-only value, not a line";
    }
}

// on, off and toggle write 1, 0 or "toggle", which only a line file reads as a level: a
// setting would take the 1 as a value (a watchdog timeout of 1 s). A file that does not
// exist is left to the write, which names the closest one.
void require_line(const Board &board, const FileName &name) {
    FileKind kind = file_kind(name);
    if (kind == FileKind::line || (kind == FileKind::unknown && !board.exists(name)))
        return;
    std::string command = writing_command(name);
    usage_error(name.text() + " " + what_it_is(kind) + ": on, off and toggle switch line files" +
                (command.empty() ? "" : "; write it with: " + command));
}

Target switch_target(const Board &board, const std::string &target) {
    std::optional<DeviceArg> arg = parse_device_arg(target);
    if (!arg)
        usage_error("'" + target + "' is not DEVICE or DEVICE/FILE");
    if (arg->file) {
        FileName name{arg->device, *arg->file};
        require_line(board, name);
        return {name, false};
    }
    if (const DefaultSwitch *s = default_switch(arg->device))
        return {{s->device, s->file}, s->inverted};
    usage_error("'" + arg->device + "' has no default output; name the file as DEVICE/FILE");
}

void switch_to(const Board &board, const std::string &target, bool on) {
    Target line = switch_target(board, target);
    board.write(line.name, on != line.inverted ? "1\n" : "0\n");
}

void check_pulse(const char *what, long value, long low, long high) {
    if (value < low || value > high)
        usage_error(std::string(what) + " " + std::to_string(value) + " is outside " +
                    std::to_string(low) + " to " + std::to_string(high));
}

} // namespace

void Board::on(const std::string &target) const {
    switch_to(*this, target, true);
}

void Board::off(const std::string &target) const {
    switch_to(*this, target, false);
}

void Board::toggle(const std::string &target) const {
    write(switch_target(*this, target).name, "toggle\n");
}

void Board::blink(const std::string &device, const Pulse &pulse) const {
    const char *file = pulse_file(device);
    if (file == nullptr)
        usage_error("blink works on led and buzzer, not '" + device + "'");
    check_pulse("the on time (ms)", pulse.on_ms, 1, kMaxPulseMs);
    check_pulse("the off time (ms)", pulse.off_ms, 0, kMaxPulseMs);
    check_pulse("the count", pulse.count, 1, kMaxPulses);
    long total = pulse.count * pulse.on_ms + (pulse.count - 1) * pulse.off_ms;
    if (total > kMaxTrainMs)
        usage_error("the train would last " + std::to_string(total) +
                    " ms (COUNT x ON + (COUNT - 1) x OFF); the driver takes at most " +
                    std::to_string(kMaxTrainMs) + " ms (5 minutes)");
    write({device, file}, std::to_string(pulse.on_ms) + " " + std::to_string(pulse.off_ms) + " " +
                              std::to_string(pulse.count) + "\n");
}

} // namespace vornalux
