// on, off, toggle and blink: the board's output lines.
#include <string>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/file_kinds.h"
#include "tools/vornaluxctl/value_rules.h"
#include "tools/vornaluxctl/verbs.h"

namespace vxctl {
namespace {

// Pulse limits: the driver sleeps through the whole train inside the write, where it cannot
// be interrupted, so a mistyped number would hold the file for days.
constexpr long kMaxPulseMs = 60000;
constexpr long kMaxPulses = 1000;
constexpr long kDefaultPulseMs = 200;

struct Target {
    AttrName name;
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
void require_line(const AttrFiles &files, const AttrName &name) {
    FileKind kind = file_kind(name);
    if (kind == FileKind::line || (kind == FileKind::unknown && !files.exists(name)))
        return;
    std::string command = writing_command(name);
    usage_error(name.text() + " " + what_it_is(kind) + ": on, off and toggle switch line files" +
                (command.empty() ? "" : "; write it with: " + command));
}

Target switch_target(const ParsedArgs &args, const AttrFiles &files) {
    if (args.operands.size() != 1)
        usage_error("expected one DEVICE or DEVICE/FILE");
    std::optional<DeviceArg> arg = parse_device_arg(args.operands[0]);
    if (!arg)
        usage_error("'" + args.operands[0] + "' is not DEVICE or DEVICE/FILE");
    if (arg->file) {
        AttrName name{arg->device, *arg->file};
        require_line(files, name);
        return {name, false};
    }
    if (const DefaultSwitch *s = default_switch(arg->device))
        return {{s->device, s->file}, s->inverted};
    usage_error("'" + arg->device + "' has no default output; name the file as DEVICE/FILE");
}

int switch_to(const ParsedArgs &args, const AttrFiles &files, bool on) {
    Target target = switch_target(args, files);
    files.write(target.name, on != target.inverted ? "1\n" : "0\n");
    return kExitOk;
}

} // namespace

int run_on(const ParsedArgs &args, const AttrFiles &files) {
    return switch_to(args, files, true);
}

int run_off(const ParsedArgs &args, const AttrFiles &files) {
    return switch_to(args, files, false);
}

// The driver reads the line and drives the other level within one write, so no other
// writer can slip in between as it could between a get and a set.
int run_toggle(const ParsedArgs &args, const AttrFiles &files) {
    files.write(switch_target(args, files).name, "toggle\n");
    return kExitOk;
}

int run_blink(const ParsedArgs &args, const AttrFiles &files) {
    if (args.operands.size() != 1)
        usage_error("expected one DEVICE (led or buzzer)");
    const std::string &device = args.operands[0];
    const char *pulse = pulse_file(device);
    if (pulse == nullptr)
        usage_error("blink works on led and buzzer, not '" + device + "'");
    long on = args.number("--on", 1, kMaxPulseMs).value_or(kDefaultPulseMs);
    long off = args.number("--off", 0, kMaxPulseMs).value_or(kDefaultPulseMs);
    long count = args.number("--count", 1, kMaxPulses).value_or(1);
    long total = count * on + (count - 1) * off;
    if (total > kMaxTrainMs)
        usage_error("the train would last " + std::to_string(total) +
                    " ms (COUNT x ON + (COUNT - 1) x OFF); the driver takes at most " +
                    std::to_string(kMaxTrainMs) + " ms (5 minutes)");
    files.write({device, pulse}, std::to_string(on) + " " + std::to_string(off) + " " +
                                     std::to_string(count) + "\n");
    return kExitOk;
}

} // namespace vxctl
