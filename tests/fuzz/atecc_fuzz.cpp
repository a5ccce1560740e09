// The secure element's answers: every attempt of the serial-number read gets arbitrary
// transfer results and an arbitrary 35-byte response, each input one read of serial_num.
//
// Input: per attempt, a control byte (what the command write and the response read report)
// and the 35 response bytes; zeros once the input ends.
#include <array>
#include <cstdint>
#include <cstdio>

#include "tests/fuzz/harness.h"
#include "driver/secelem/atecc.h"
#include "sim/board/sim_atecc.h"

namespace {

constexpr int kAttempts = 10;
constexpr int kCommandLength = 8;
constexpr int kResponseLength = 35;
constexpr int kAddress = 0x60;

// What one attempt of the driver meets on the bus.
struct Attempt {
    int command_result;
    int read_result;
    std::array<uint8_t, kResponseLength> response;
};

// A device that answers as the input says; it counts attempts by their wake-up byte.
class ScriptedAtecc : public vxsim::I2cDevice {
  public:
    int write(const uint8_t *, int count) override {
        if (count == 1) {
            ++attempt;
            return 1;
        }
        return current() ? current()->command_result : count;
    }
    int read(uint8_t *buf, int count) override {
        const Attempt *a = current();
        for (int i = 0; i < count; ++i)
            buf[i] = a && i < kResponseLength ? a->response[static_cast<size_t>(i)] : 0;
        return a ? a->read_result : count;
    }
    const Attempt *current() const {
        return attempt >= 1 && attempt <= kAttempts ? &script[static_cast<size_t>(attempt - 1)]
                                                    : nullptr;
    }

    std::array<Attempt, kAttempts> script{};
    int attempt = 0;
};

// A reported count: right, a few bytes short or long, or an adapter's error.
int reported(uint8_t control, int right) {
    switch (control % 4) {
    case 0:
    case 1:
        return right;
    case 2:
        return right - 1 - (control >> 2) % 8;
    default:
        return (control >> 2) % 2 ? right + 1 : -6; // -ENXIO: no acknowledge
    }
}

struct World {
    fuzz::Setup setup;
    ScriptedAtecc device;
};

World &world() {
    static World *w = [] {
        auto *made = new World;
        vxsim::BoardConfig config;
        config.board_model = 7;
        config.with_mcu = false;
        config.with_atecc = false;
        made->setup = fuzz::load(config, {"model_num=7"});
        fuzz::kernel().i2c_declare({"zentrovia,atecc", "", kAddress, &made->device});
        return made;
    }();
    return *w;
}

// The text the first attempt with a whole, correct answer gives, or nothing.
std::optional<std::string> expected_text(const ScriptedAtecc &device) {
    for (const Attempt &a : device.script) {
        if (a.command_result != kCommandLength || a.read_result != kResponseLength)
            continue;
        const uint16_t crc = vxsim::atecc_crc16(a.response.data(), kResponseLength - 2);
        if (a.response[33] != (crc & 0xFF) || a.response[34] != (crc >> 8))
            continue;
        const int picks[] = {1, 2, 3, 4, 9, 10, 11, 12, 13};
        std::string text;
        char hex[4];
        for (int i : picks) {
            std::snprintf(hex, sizeof hex, "%02X ", a.response[static_cast<size_t>(i)]);
            text += hex;
        }
        text.back() = '\n';
        return text;
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = world();
    fuzz::Input input(data, size);
    for (Attempt &a : w.device.script) {
        const uint8_t control = input.byte();
        a.command_result = reported(control, kCommandLength);
        a.read_result = reported(static_cast<uint8_t>(control >> 4), kResponseLength);
        for (uint8_t &b : a.response)
            b = input.byte();
    }
    w.device.attempt = 0;
    // As a fresh load has it: a serial number read once is kept for the module's life.
    vornalux::_atecc = {};

    vxsim::SysfsResult r;
    fuzz::in_process("serial", 2 * vxsim::kSecond, [&] {
        r = fuzz::kernel().sysfs_read(fuzz::class_path("sec_elem/serial_num"));
    });
    const std::optional<std::string> text = expected_text(w.device);
    if (text) {
        FUZZ_CHECK(r.rc == 27 && r.data == *text, "the serial number reads " + r.data);
    } else {
        FUZZ_CHECK(r.rc == -VXK_ENODEV,
                   "no whole answer, yet the read returned " + std::to_string(r.rc));
    }
    FUZZ_CHECK(w.device.attempt <= kAttempts, "more than ten attempts");
    fuzz::check_between_inputs(w.setup.probed);
    return 0;
}
