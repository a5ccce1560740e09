// The settings files: arbitrary text written, arbitrary replies from the MCU, read and write.
//
// Input: a byte picks the file, one read or write, one the reply's delay; then the reply's
// length and bytes; the rest is the text written. The MCU's store sees every command; the
// reply on the wire is the fuzzer's, sent the same way at every attempt.
#include <cstdint>

#include "tests/fuzz/harness.h"
#include "sim/board/sim_mcu.h"
#include "tests/host/hardening/oracles.h"

namespace {

using vxsim::kMillisecond;
using vxsim::kSecond;

// n bit times of the 1200-baud link.
vxsim::Nanoseconds bits(double n) {
    return static_cast<vxsim::Nanoseconds>(n * 1e9 / 1200 + 0.5);
}

struct SettingFile {
    const char *file;
    const char *code;
    int length; // of the write command and of every reply
    int width;  // of the value field
    bool readable;
    bool writable;
};

// Model 7 with a firmware of major version 4 (the module's value at load, as nothing is
// detected on a forced model).
const SettingFile kFiles[] = {
    {"rs485/mode", "SM", 4, 1, true, true},
    {"rs485/params", "SP", 7, 4, true, true},
    {"power/down_enable_mode", "PE", 4, 1, true, true},
    {"power/down_delay", "PW", 8, 5, true, true},
    {"power/off_time", "PO", 8, 5, true, true},
    {"power/up_delay", "PU", 8, 5, true, true},
    {"power/sd_switch", "PSD", 5, 1, true, true},
    {"watchdog/enable_mode", "WE", 4, 1, true, true},
    {"watchdog/timeout", "WH", 8, 5, true, true},
    {"watchdog/down_delay", "WW", 8, 5, true, true},
    {"watchdog/sd_switch", "WSD", 5, 1, true, true},
    {"sd/sdx_enabled", "SD0", 5, 1, true, true},
    {"sd/sd1_enabled", "SD1", 5, 1, true, true},
    {"sd/sdx_routing", "SDR", 5, 1, true, true},
    {"sd/sdx_default", "SDP", 5, 1, true, true},
    {"mcu/config", "CC", 4, 1, false, true},
    {"mcu/fw_version", "FW", 9, 6, true, false},
};

// Three attempts of 300 ms with their polls and pauses, and the lock's tries.
constexpr vxsim::Nanoseconds kAccessBound = 2 * kSecond;
constexpr int kMaxReply = 24;

struct World {
    fuzz::Setup setup;
    vxsim::SimMcu *mcu = nullptr;
    std::string reply;
};

World &world() {
    return fuzz::wire_world<World>(
        [](World &w, const std::vector<uint8_t> &, std::optional<std::vector<uint8_t>>) {
            return std::optional(std::vector<uint8_t>(w.reply.begin(), w.reply.end()));
        });
}

// Whether the driver counts exactly the bytes of the reply, sent again at every attempt:
// the reply is no longer than the count waited for (an attempt closes at the first poll
// that finds enough bytes, and the rest of a longer reply spills into the next attempt)
// and ends well within the 300 ms of an attempt.
bool inside_the_wait(const SettingFile &f, bool write, size_t reply_size,
                     vxsim::Nanoseconds delay) {
    const int command = write ? f.length : f.length == 5 ? 5 : 4; // "X", the code, "?"
    const vxsim::Nanoseconds end =
        bits(10.0 * (command + static_cast<double>(reply_size)) + 1) + delay;
    return reply_size <= static_cast<size_t>(f.length) && end < 280 * kMillisecond;
}

// `inside`: the reply lies inside every attempt's wait, so the driver counts exactly its
// bytes; otherwise only the results are checked.
void check_write(const SettingFile &f, const std::string &text, const std::string &reply, long rc,
                 bool inside) {
    const std::optional<std::string> field = hardening::settings_field(text, f.width);
    if (!field) {
        FUZZ_CHECK(rc == -VXK_EINVAL, "a value that does not fit was not refused");
        return;
    }
    const size_t value_at = static_cast<size_t>(f.length - f.width);
    const bool echoed = reply.size() >= static_cast<size_t>(f.length) &&
                        reply.substr(value_at, static_cast<size_t>(f.width)) == *field;
    FUZZ_CHECK(rc == static_cast<long>(text.size()) || rc == -VXK_EIO,
               "a write returned " + std::to_string(rc));
    if (!inside)
        return;
    if (rc > 0)
        FUZZ_CHECK(echoed, "a write succeeded without its echo");
    if (echoed && reply.size() == static_cast<size_t>(f.length))
        FUZZ_CHECK(rc > 0, "a write with its echo failed");
}

// A read takes only a reply that begins with "X" and its code.
void check_read(const SettingFile &f, const std::string &reply, const vxsim::SysfsResult &r,
                bool inside) {
    const bool echoed = reply.rfind(std::string("X") + f.code, 0) == 0;
    if (r.rc < 0) {
        FUZZ_CHECK(r.rc == -VXK_EIO, "a read returned " + std::to_string(r.rc));
        FUZZ_CHECK(!inside || reply.size() != static_cast<size_t>(f.length) || !echoed,
                   "a read of an echoing reply of the right length failed");
        return;
    }
    FUZZ_CHECK(r.rc == static_cast<long>(r.data.size()), "a read's count is not its length");
    if (!inside)
        return;
    FUZZ_CHECK(reply.size() >= static_cast<size_t>(f.length), "a read took a short reply");
    FUZZ_CHECK(echoed, "a read took a reply that does not echo its command");
    const std::string value =
        reply.substr(static_cast<size_t>(f.length - f.width), static_cast<size_t>(f.width));
    FUZZ_CHECK(r.data == hardening::page_for(value), "a read showed " + r.data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = world();
    fuzz::Input input(data, size);
    const SettingFile &f = kFiles[input.byte() % std::size(kFiles)];
    const bool write = (input.byte() % 2 == 0 && f.writable) || !f.readable;
    const vxsim::Nanoseconds delay = input.byte() * 2 * kMillisecond;
    w.reply = input.bytes(input.byte() % (kMaxReply + 1));
    const std::string text = input.rest();
    if (write && text.empty())
        return 0; // an empty write never reaches a handler
    w.mcu->config().turnaround = 1 * kMillisecond + delay;
    const bool inside = inside_the_wait(f, write, w.reply.size(), delay);

    vxsim::SysfsResult r;
    fuzz::in_process("settings", kAccessBound, [&] {
        const std::string path = fuzz::class_path(f.file);
        r = write ? fuzz::kernel().sysfs_write(path, text) : fuzz::kernel().sysfs_read(path);
    });
    if (write)
        check_write(f, text, w.reply, r.rc, inside);
    else
        check_read(f, w.reply, r, inside);
    fuzz::kernel().run_for(1 * kSecond); // late replies end before the next input
    fuzz::check_between_inputs(w.setup.probed);
    return 0;
}
