// The virtual time of what a user waits for on the simulated board, beside the least time
// the link's protocol allows, and the wall time the simulation needs for it.
//
//   measure_virtual_time read | write | detect-std | detect-cm | detect-cm-own-lines | install
//   measure_virtual_time bounce MODEL SECONDS
//
// Prints "key value" lines; times in nanoseconds. One measurement per process: the driver's
// state is module-level, so a process is one load of the module.
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "sim/board/sim_mcu.h"

namespace {

using namespace vxbench;

constexpr int kStandardModel = 1;
constexpr int kComputeModuleModel = 7;
constexpr int kRepeats = 10;
constexpr const char *kSettingFile = "class/vornalux/watchdog/timeout";
// "XWH?" is answered by "XWH" and five digits; a write sends and gets back "XWH00030".
constexpr int kSettingReadCommand = 4;
constexpr int kSettingReply = 8;
constexpr int kSettingWriteCommand = 8;
constexpr int kIdentityQuery = 4; // "XFW?"
constexpr int kIdentityReply = 9;
constexpr int kIdentityTimeoutMs = 300;

vxsim::Kernel &kernel() {
    return vxsim::Kernel::instance();
}

// Runs `access` kRepeats times, each in its own process. The first access after the link
// comes up is reported on its own: the transmit line rests at 0 from its claim until the
// first stop bit, so the first command cannot be framed by the MCU.
int timeAccesses(const std::function<bool()> &access, Nanoseconds minimum) {
    std::vector<Nanoseconds> took;
    for (int i = 0; i < kRepeats; ++i) {
        bool ok = false;
        Nanoseconds start = kernel().now();
        kernel().run_process("access", [&] { ok = access(); });
        took.push_back(kernel().now() - start);
        if (!ok)
            return fail("an access failed");
    }
    std::string each;
    for (Nanoseconds t : took) {
        if (!each.empty())
            each += ',';
        each += std::to_string(t / kMillisecond);
    }
    put("first_ns", static_cast<long long>(took.front()));
    put("virtual_ns", static_cast<long long>(*std::min_element(took.begin() + 1, took.end())));
    put("virtual_max_ns", static_cast<long long>(*std::max_element(took.begin() + 1, took.end())));
    put("each_ms", each);
    put("minimum_ns", static_cast<long long>(minimum));
    put("repeats", static_cast<long long>(kRepeats));
    return 0;
}

int settingRead() {
    vxsim::BoardConfig config;
    config.board_model = kStandardModel;
    LoadedBoard loaded = loadBoard(config, {"model_num=1"});
    if (loaded.probe != 0)
        return fail("probe");
    put("wire_ns", static_cast<long long>(wireNs(kSettingReadCommand + kSettingReply)));
    return timeAccesses([] { return kernel().sysfs_read(kSettingFile).rc > 0; },
                        exchangeMinimumNs(kSettingReadCommand, kSettingReply));
}

int settingWrite() {
    vxsim::BoardConfig config;
    config.board_model = kStandardModel;
    LoadedBoard loaded = loadBoard(config, {"model_num=1"});
    if (loaded.probe != 0)
        return fail("probe");
    put("wire_ns", static_cast<long long>(wireNs(kSettingWriteCommand + kSettingReply)));
    return timeAccesses([] { return kernel().sysfs_write(kSettingFile, "30\n").rc == 3; },
                        exchangeMinimumNs(kSettingWriteCommand, kSettingReply));
}

// From the detection's first message to the model it settles on.
int reportDetection(int model, Nanoseconds minimum, Nanoseconds wire) {
    Nanoseconds start = logTime("vornalux: detecting model...");
    Nanoseconds end = logTime("vornalux: model=" + std::to_string(model));
    if (start < 0 || end < 0)
        return fail("the detection messages are missing");
    put("virtual_ns", static_cast<long long>(end - start));
    put("minimum_ns", static_cast<long long>(minimum));
    put("wire_ns", static_cast<long long>(wire));
    return 0;
}

// Candidate 1 answers at once: one link start and one exchange.
int detectStandard() {
    vxsim::BoardConfig config;
    config.board_model = kStandardModel;
    LoadedBoard loaded = loadBoard(config, {});
    if (loaded.probe != 0)
        return fail("probe");
    // What the MCU made of the queries: a first one sent while the line still rested at 0
    // shows as a break or a framing error instead of a command.
    put("mcu_queries_understood",
        static_cast<long long>(loaded.board->mcu()->count_commands("XFW?")));
    put("mcu_bytes_received", static_cast<long long>(loaded.board->mcu()->received().size()));
    put("mcu_breaks", static_cast<long long>(loaded.board->mcu()->breaks()));
    put("mcu_framing_errors", static_cast<long long>(loaded.board->mcu()->framing_errors()));
    return reportDetection(kStandardModel,
                           kSettleMs * kMillisecond +
                               exchangeMinimumNs(kIdentityQuery, kIdentityReply),
                           wireNs(kIdentityQuery + kIdentityReply));
}

// No MCU answers: candidates 7 and 4 each start the link and run three attempts that wait
// out their limit and pause; then the fallback model starts the link once more. That takes
// a device tree that names the lines of both plans, as a tree naming every GPIO does; with
// only the board's own lines, candidate 4 fails at its line claim and costs nothing.
int detectComputeModuleWithoutMcu(bool everyGpioNamed) {
    constexpr int kPiGpios = 40;
    vxsim::BoardConfig config;
    config.board_model = kComputeModuleModel;
    config.with_mcu = false;
    auto board = std::make_unique<vxsim::Board>(config);
    if (everyGpioNamed)
        for (int gpio = 0; gpio < kPiGpios; ++gpio)
            kernel().dt_declare_line("vornalux_gp" + std::to_string(gpio), gpio);
    kernel().insmod(vornalux_module, {"model_num_fallback=7"});
    if (kernel().last_probe_result() != 0)
        return fail("probe");
    if (logTime("vornalux: error detecting model") < 0)
        return fail("the detection did not fail over to the fallback");
    const int candidates = everyGpioNamed ? 2 : 1;
    Nanoseconds candidate =
        (kSettleMs + kAttempts * (kIdentityTimeoutMs + kRetryPauseMs)) * kMillisecond;
    return reportDetection(kComputeModuleModel, candidates * candidate + kSettleMs * kMillisecond,
                           candidates * kAttempts * wireNs(kIdentityQuery));
}

// "XBOOT" and its 7-byte answer; the invalidation, every block written (72 out, 5 back) and
// read back (6 out, 72 back), and the validation of the head block.
Nanoseconds installMinimumNs(int blocks) {
    constexpr int kPacket = 72;
    constexpr int kWriteAnswer = 5;
    constexpr int kReadCommand = 6;
    Nanoseconds writes = (blocks + 2) * exchangeMinimumNs(kPacket, kWriteAnswer);
    Nanoseconds reads = blocks * exchangeMinimumNs(kReadCommand, kPacket);
    return exchangeMinimumNs(5, 7) + writes + reads;
}

Nanoseconds installWireNs(int blocks) {
    return wireNs(5 + 7 + (blocks + 2) * (72 + 5) + blocks * (6 + 72));
}

// The simulation runs one actor at a time, so one core is all it can use. Pinned to the core
// it started on (threads started later inherit it), its threads hand the baton over without
// waking another core. Returns that core.
int pinToOneCore() {
    int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
    return cpu;
}

int install() {
    const int cpu = pinToOneCore();
    vxsim::BoardConfig config;
    config.board_model = kComputeModuleModel;
    LoadedBoard loaded = loadBoard(config, {"model_num=7"});
    if (loaded.probe != 0)
        return fail("probe");
    const std::string hex = firmwareHex(kComputeModuleModel, kFullImageBytes);
    // The first exchange after the link comes up fails once (see timeAccesses); a setting
    // read takes that cost before the install, as detection does on a detected board.
    kernel().run_process("warm-up", [] { kernel().sysfs_read(kSettingFile); });
    long rc = 0;
    Nanoseconds start = kernel().now();
    uint64_t eventsBefore = kernel().events_run();
    int64_t wallStart = wallNs();
    kernel().run_process(
        "install", [&] { rc = kernel().sysfs_write_all("class/vornalux/mcu/fw_install", hex).rc; });
    int64_t wall = wallNs() - wallStart;
    uint64_t events = kernel().events_run() - eventsBefore;
    Nanoseconds took = kernel().now() - start;
    if (rc != static_cast<long>(hex.size()) || !loaded.board->boot_loader()->fw_valid())
        return fail("the installation failed");
    put("blocks", static_cast<long long>(kFullImageBlocks));
    put("virtual_ns", static_cast<long long>(took));
    put("minimum_ns", static_cast<long long>(installMinimumNs(kFullImageBlocks)));
    put("wire_ns", static_cast<long long>(installWireNs(kFullImageBlocks)));
    put("wall_ns", static_cast<long long>(wall));
    put("events", static_cast<long long>(events));
    put("cpu", static_cast<long long>(cpu));
    return 0;
}

// ---- an idle board whose debounced inputs bounce ------------------------------------------

struct DebouncedInput {
    const char *function;  // board function
    const char *valueFile; // the debounced-value file, which has a poller here
};

constexpr DebouncedInput kDebouncedInputs[] = {
    {"watchdog_expired", "class/vornalux/watchdog/expired"},
    {"button", "class/vornalux/button/status_deb"},
    {"ups_battery", "class/vornalux/ups/battery"},
};

constexpr Nanoseconds kBurstEvery = 100 * kMillisecond;
constexpr int kBouncesPerBurst = 5;
constexpr Nanoseconds kBounceInterval = 1 * kMillisecond;

// Every 100 ms the contact moves to the other level, bouncing 5 times 1 ms apart, and then
// rests long enough for the debouncer to commit it.
void scheduleBursts(vxsim::Board *board, const char *function, int level, Nanoseconds until) {
    if (kernel().now() + kBurstEvery > until)
        return;
    kernel().schedule_in(kBurstEvery, [board, function, level, until] {
        board->bounce(function, level, kBouncesPerBurst, kBounceInterval);
        scheduleBursts(board, function, !level, until);
    });
}

int bounce(int model, int seconds) {
    vxsim::BoardConfig config;
    config.board_model = model;
    LoadedBoard loaded = loadBoard(config, {"model_num=" + std::to_string(model)});
    if (loaded.probe != 0)
        return fail("probe");
    std::vector<const DebouncedInput *> inputs;
    std::string names;
    for (const DebouncedInput &input : kDebouncedInputs)
        if (loaded.board->gpio_of(input.function) >= 0) {
            inputs.push_back(&input);
            names += (names.empty() ? "" : ",") + std::string(input.function);
        }
    // A poller's first read caches the file node, so every commit also notifies.
    for (const DebouncedInput *input : inputs)
        kernel().run_process("poller", [&] { kernel().sysfs_read(input->valueFile); });
    size_t edgesBefore = 0;
    for (const DebouncedInput *input : inputs)
        edgesBefore += loaded.board->line(input->function).history.size();
    Nanoseconds start = kernel().now();
    Nanoseconds until = start + seconds * kSecond;
    Nanoseconds stagger = 0;
    for (const DebouncedInput *input : inputs) {
        kernel().schedule_in(stagger, [&loaded, input, until] {
            scheduleBursts(loaded.board.get(), input->function, 1, until);
        });
        stagger += 37 * kMillisecond;
    }
    int64_t wallStart = wallNs();
    kernel().run_until(until);
    int64_t wall = wallNs() - wallStart;
    size_t edges = 0;
    uint64_t commits = 0;
    for (const DebouncedInput *input : inputs) {
        edges += loaded.board->line(input->function).history.size();
        commits += kernel().notify_count(input->valueFile);
    }
    put("inputs", names);
    put("virtual_ns", static_cast<long long>(kernel().now() - start));
    put("wall_ns", static_cast<long long>(wall));
    put("edges", static_cast<long long>(edges - edgesBefore));
    put("commits", static_cast<long long>(commits));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "read")
        return settingRead();
    if (mode == "write")
        return settingWrite();
    if (mode == "detect-std")
        return detectStandard();
    if (mode == "detect-cm")
        return detectComputeModuleWithoutMcu(true);
    if (mode == "detect-cm-own-lines")
        return detectComputeModuleWithoutMcu(false);
    if (mode == "install")
        return install();
    if (mode == "bounce" && argc == 4)
        return bounce(atoi(argv[2]), atoi(argv[3]));
    fprintf(stderr,
            "usage: %s read|write|detect-std|detect-cm|detect-cm-own-lines|install|bounce MODEL "
            "SECONDS\n",
            argv[0]);
    return 2;
}
