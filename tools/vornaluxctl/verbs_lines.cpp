// on, off, toggle and blink: the board's output lines, switched by the library.
#include <string>

#include "tools/vornaluxctl/ctl_error.h"
#include "tools/vornaluxctl/verbs.h"

namespace vxctl {
namespace {

const std::string &target_of(const ParsedArgs &args) {
    if (args.operands.size() != 1)
        usage_error("expected one DEVICE or DEVICE/FILE");
    return args.operands[0];
}

} // namespace

int run_on(const ParsedArgs &args, const Board &board) {
    board.on(target_of(args));
    return kExitOk;
}

int run_off(const ParsedArgs &args, const Board &board) {
    board.off(target_of(args));
    return kExitOk;
}

int run_toggle(const ParsedArgs &args, const Board &board) {
    board.toggle(target_of(args));
    return kExitOk;
}

int run_blink(const ParsedArgs &args, const Board &board) {
    if (args.operands.size() != 1)
        usage_error("expected one DEVICE (led or buzzer)");
    Pulse pulse;
    pulse.on_ms = args.number("--on", 1, kMaxPulseMs).value_or(pulse.on_ms);
    pulse.off_ms = args.number("--off", 0, kMaxPulseMs).value_or(pulse.off_ms);
    pulse.count = args.number("--count", 1, kMaxPulses).value_or(pulse.count);
    board.blink(args.operands[0], pulse);
    return kExitOk;
}

} // namespace vxctl
