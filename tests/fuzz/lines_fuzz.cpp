// The line files: status writes, blink trains and minimum-time writes of arbitrary text,
// mixed with changes of the button's level and reads of the debounced files.
//
// Input: operations until it ends, each an operation byte, a length byte and that much text.
// Blink numbers of 3 to 6 digits are cut to their first two, so that a train stays short in
// virtual time; longer numbers are made large, which the driver's bound refuses.
#include <cstdint>

#include "tests/fuzz/harness.h"
#include "tests/host/hardening/oracles.h"

namespace {

using vxsim::kMillisecond;
using vxsim::kSecond;
using vxsim::Nanoseconds;

struct OutputFile {
    const char *file;
    const char *function; // of the board line it drives
};

const OutputFile kOutputs[] = {
    {"led/status", "led"},
    {"watchdog/enabled", "watchdog_enable"},
    {"watchdog/heartbeat", "watchdog_heartbeat"},
    {"power/down_enabled", "shutdown"},
    {"expbus/enabled", "expbus_enable"},
    {"usb1/disabled", "usb1_disable"},
    {"usb2/disabled", "usb2_disable"},
};

// A blink may hold its writer for five minutes at most.
constexpr Nanoseconds kBlinkCap = 5 * 60 * kSecond;
constexpr size_t kMaxText = 32;

fuzz::Setup &world() {
    static fuzz::Setup *setup = [] {
        vxsim::BoardConfig config;
        config.board_model = 7;
        config.with_mcu = false;
        return new fuzz::Setup(fuzz::load(config, {"model_num=7"}));
    }();
    return *setup;
}

vxsim::Line &line(const char *function) {
    return world().board->line(function);
}

vxsim::SysfsResult access(const char *file, const std::string *text, Nanoseconds bound) {
    vxsim::SysfsResult r;
    fuzz::in_process("lines", bound, [&] {
        r = text ? fuzz::kernel().sysfs_write(fuzz::class_path(file), *text)
                 : fuzz::kernel().sysfs_read(fuzz::class_path(file));
    });
    return r;
}

std::string capped_blink(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t end = text.find_first_not_of("0123456789", i);
        end = end == std::string::npos ? text.size() : end;
        if (end == i) {
            out += text[i++];
            continue;
        }
        std::string digits = text.substr(i, end - i);
        if (digits.size() >= 3 && digits.size() <= 6)
            digits.resize(2);
        else if (digits.size() > 6)
            digits[0] = '9';
        out += digits;
        i = end;
    }
    return out;
}

void status_write(const OutputFile &out, const std::string &text) {
    vxsim::Line &l = line(out.function);
    const int expected = hardening::status_write_level(text, l.level);
    const int before = l.level;
    const vxsim::SysfsResult r = access(out.file, &text, kSecond);
    if (expected < 0) {
        FUZZ_CHECK(r.rc == -VXK_EINVAL, "a status text outside the table was taken");
        FUZZ_CHECK(l.level == before, "a refused status write moved the line");
        return;
    }
    FUZZ_CHECK(r.rc == static_cast<long>(text.size()),
               "a status write returned " + std::to_string(r.rc));
    FUZZ_CHECK(l.level == expected, "a status write drove the wrong level");
    FUZZ_CHECK(access(out.file, nullptr, kSecond).data == std::to_string(expected) + "\n",
               "a status read disagrees with the line");
}

void blink_write(const std::string &raw) {
    const std::string text = capped_blink(raw);
    if (text.empty())
        return;
    vxsim::Line &l = line("led");
    const size_t edges_before = l.history.size();
    const Nanoseconds start = fuzz::kernel().now();
    const vxsim::SysfsResult r = access("led/blink", &text, kBlinkCap + kSecond);
    FUZZ_CHECK(r.rc == static_cast<long>(text.size()) || r.rc == -VXK_EINVAL,
               "a blink returned " + std::to_string(r.rc));
    FUZZ_CHECK(fuzz::kernel().now() - start <= kBlinkCap + kSecond, "a blink outlasted its cap");
    if (r.rc < 0)
        FUZZ_CHECK(l.history.size() == edges_before, "a refused blink moved the line");
    else if (l.history.size() != edges_before)
        FUZZ_CHECK(l.level == 0, "a blink did not end at 0");
}

// What kstrtouint makes of the text: 0 and the number, or the error it returns.
long min_time_result(const std::string &text, unsigned long long *ms) {
    bool too_large = false;
    auto value = hardening::strict_decimal(text, false, 0xFFFFFFFFULL, nullptr, &too_large);
    if (!value)
        return too_large ? -VXK_ERANGE : -VXK_EINVAL;
    *ms = *value;
    return 0;
}

void min_time_write(const std::string &text) {
    const vxsim::SysfsResult r = access("button/status_deb_ms", &text, kSecond);
    unsigned long long ms = 0;
    const long expected = min_time_result(text, &ms);
    if (expected < 0) {
        FUZZ_CHECK(r.rc == expected, "a minimum time returned " + std::to_string(r.rc));
        return;
    }
    FUZZ_CHECK(r.rc == static_cast<long>(text.size()), "a minimum time was refused");
    // No time has passed since the write: the committed value and the counter start afresh
    // (a time of 0 commits at once).
    if (ms > 0) {
        FUZZ_CHECK(access("button/status_deb", nullptr, kSecond).data == "-1\n",
                   "the debounced value was not reset");
        FUZZ_CHECK(access("button/status_deb_cnt", nullptr, kSecond).data == "0\n",
                   "the counter was not reset");
    }
    FUZZ_CHECK(access("button/status_deb_ms", nullptr, kSecond).data == std::to_string(ms) + "\n",
               "the minimum time does not read back");
}

void reads() {
    const std::string level = std::to_string(line("button").level) + "\n";
    FUZZ_CHECK(access("button/status", nullptr, kSecond).data == level, "button/status");
    const std::string deb = access("button/status_deb", nullptr, kSecond).data;
    FUZZ_CHECK(deb == "-1\n" || deb == "0\n" || deb == "1\n", "button/status_deb: " + deb);
    FUZZ_CHECK(access("button/status_deb_cnt", nullptr, kSecond).rc > 0, "status_deb_cnt");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Setup &setup = world();
    fuzz::Input input(data, size);
    while (!input.empty()) {
        const uint8_t op = input.byte();
        const std::string text = input.bytes(input.byte() % (kMaxText + 1));
        switch (op % 5) {
        case 0:
            if (!text.empty())
                status_write(kOutputs[(op / 5) % std::size(kOutputs)], text);
            break;
        case 1:
            blink_write(text);
            break;
        case 2:
            if (!text.empty())
                min_time_write(text);
            break;
        case 3:
            fuzz::kernel().set_input_level(setup.board->gpio_of("button"), (op / 5) % 2);
            fuzz::kernel().run_for((op / 10) * kMillisecond);
            break;
        default:
            reads();
            break;
        }
    }
    fuzz::check_between_inputs(setup.probed);
    return 0;
}
