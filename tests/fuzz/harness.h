// What every fuzz target shares: one simulated board and one load of the module per
// process (the driver's state is module-level and the kernel refuses a second load), the
// invariants checked after every input, and the final check after rmmod at exit.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/sim_mcu.h"
#include "sim/kernel/kernel_impl.h"

namespace fuzz {

using vxsim::Kernel;
using vxsim::kMillisecond;
using vxsim::kSecond;
using vxsim::Nanoseconds;

// A broken invariant is a crash for libFuzzer, which keeps the input that caused it.
[[noreturn]] inline void fail(const std::string &what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}
#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition))                                                                          \
            ::fuzz::fail(std::string(what) + " (" #condition ")");                                 \
    } while (0)

inline Kernel &kernel() {
    return Kernel::instance();
}

inline std::string class_path(const std::string &device_file) {
    return "class/vornalux/" + device_file;
}

// Runs body in a fresh process context, which must end within `bound` of virtual time.
template <typename Body> void in_process(const char *name, Nanoseconds bound, Body body) {
    auto p = kernel().spawn(name, body);
    FUZZ_CHECK(kernel().run_until_done(p, kernel().now() + bound), "a process hung");
}

// The debounced lines: each may keep its timer armed (a long minimum time) and its file's
// node referenced (the first read of the file looks it up for notifications).
constexpr int kDebouncedLines = 3;

// Nothing the driver holds between two inputs: no lock, the claims and files of a probed
// board, the serial port's timers stopped, no misuse of the kernel.
inline void check_between_inputs(const vxsim::Resources &probed) {
    for (const auto &[address, mutex] : kernel().impl().mutexes)
        FUZZ_CHECK(mutex.owner == nullptr, "a lock is still held after the call");
    vxsim::Resources now = kernel().resources();
    FUZZ_CHECK(now.armed_timers <= kDebouncedLines, "a timer of the serial port still runs");
    FUZZ_CHECK(now.node_refs >= probed.node_refs &&
                   now.node_refs <= probed.node_refs + kDebouncedLines,
               "node references leak");
    now.armed_timers = probed.armed_timers;
    now.node_refs = probed.node_refs;
    FUZZ_CHECK(now == probed, "claims or files changed across an input");
    FUZZ_CHECK(kernel().violations().empty(), "kernel misuse: " + kernel().violations()[0]);
}

// After rmmod nothing may be left; registered once the module is loaded.
inline void check_unload_at_exit() {
    std::atexit([] {
        kernel().rmmod();
        FUZZ_CHECK(kernel().resources() == vxsim::Resources{}, "resources left after rmmod");
        FUZZ_CHECK(kernel().violations().empty(), "kernel misuse: " + kernel().violations()[0]);
        std::fprintf(stderr, "fuzz: module unloaded, nothing left behind\n");
    });
}

// The board and the module, made once per process.
struct Setup {
    std::unique_ptr<vxsim::Board> board;
    vxsim::Resources probed;
};

inline Setup load(vxsim::BoardConfig config, const std::vector<std::string> &params) {
    Setup setup;
    setup.board = std::make_unique<vxsim::Board>(std::move(config));
    FUZZ_CHECK(kernel().insmod(vornalux_module, params) == 0, "the module does not load");
    kernel().run_for(kSecond); // the debouncers' first commits
    setup.probed = kernel().resources();
    check_unload_at_exit();
    return setup;
}

// A model 7 board, the driver loaded with the model forced; the fuzz target chooses the
// answers of the board's MCU (answer_with) and the faults of its wire.
struct WireSetup {
    Setup setup;
    vxsim::SimMcu *mcu = nullptr;
};

inline WireSetup load_for_wire_fuzzing() {
    vxsim::BoardConfig config;
    config.board_model = 7;
    WireSetup wired;
    wired.setup = load(config, {"model_num=7"});
    wired.mcu = wired.setup.board->mcu();
    wired.mcu->config().transmitter = vxsim::McuTransmitter::kPlanned;
    return wired;
}

// The world of a wire fuzz target, made once per process: World has the members setup and
// mcu; answer(world, command, reply) gives the MCU's answer to each command it takes (reply:
// the one it would give on its own).
template <typename World, typename Answer> World &wire_world(Answer answer) {
    static World *w = [answer] {
        auto *made = new World;
        WireSetup wired = load_for_wire_fuzzing();
        made->setup = std::move(wired.setup);
        made->mcu = wired.mcu;
        made->mcu->answer_with = [made, answer](const std::vector<uint8_t> &command,
                                                std::optional<std::vector<uint8_t>> reply) {
            return answer(*made, command, std::move(reply));
        };
        return made;
    }();
    return *w;
}

// Reads bytes off the front of an input; past its end every read gives zeros.
class Input {
  public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string bytes(size_t n) {
        n = std::min(n, size_ - at_);
        std::string out(reinterpret_cast<const char *>(data_ + at_), n);
        at_ += n;
        return out;
    }
    std::string rest() { return bytes(size_ - at_); }
    bool empty() const { return at_ >= size_; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace fuzz
