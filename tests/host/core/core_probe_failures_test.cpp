// Every way a probe can fail: its messages, its result, and that nothing is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/kernel/frameworks.h"
#include "sim/kernel/kernel_impl.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::KernelFaults;

std::vector<std::string> devicesEverCreated() {
    std::vector<std::string> names;
    for (const auto &dev : vxsim::Kernel::instance().impl().devices)
        names.push_back(dev->name);
    return names;
}

struct FailureCase {
    const char *name;
    int model;
    KernelFaults faults;
    const char *stepMessage;
    std::vector<std::string> devicesCreated; // every device the probe created, in order
    int error; // the probe's result: the failed service's own error, passed on
};

const char *const kDevicesFailed = "vornalux: failed to create devices";
const char *const kLinesFailed = "vornalux: error setting up GPIOs";

KernelFaults failDevice(const char *name) {
    KernelFaults f;
    f.device_create = {name};
    return f;
}
KernelFaults failClass() {
    KernelFaults f;
    f.class_create = true;
    return f;
}
KernelFaults failFile(const char *deviceFile) {
    KernelFaults f;
    f.device_file = {deviceFile};
    return f;
}
KernelFaults failClaim(const char *conId) {
    KernelFaults f;
    f.gpio_claim = {conId};
    return f;
}
KernelFaults failFramework(const char *framework) {
    KernelFaults f;
    f.framework_register = {framework};
    return f;
}
KernelFaults failInterrupt(const char *name) {
    KernelFaults f;
    f.irq_request = {name};
    return f;
}

const std::vector<FailureCase> kCases = {
    {"Class", 1, failClass(), "vornalux: failed to create device class", {}, -VXK_ENOMEM},
    {"Buzzer", 1, failDevice("buzzer"), kDevicesFailed, {}, -VXK_ENOMEM},
    {"Relay", 3, failDevice("relay"), kDevicesFailed, {"buzzer"}, -VXK_ENOMEM},
    {"Ups", 6, failDevice("ups"), kDevicesFailed, {"buzzer"}, -VXK_ENOMEM},
    // led and button are tested together: a failed led still sees button created
    {"Led", 7, failDevice("led"), kDevicesFailed, {"button"}, -VXK_ENOMEM},
    {"ButtonOnModel7", 7, failDevice("button"), kDevicesFailed, {"led"}, -VXK_ENOMEM},
    {"ButtonOnModel4", 4, failDevice("button"), kDevicesFailed, {"led"}, -VXK_ENOMEM},
    {"Usb1",
     9,
     failDevice("usb1"),
     kDevicesFailed,
     {"led", "button", "expbus", "usb2"},
     -VXK_ENOMEM},
    {"Sd",
     7,
     failDevice("sd"),
     kDevicesFailed,
     {"led", "button", "expbus", "usb1", "usb2"},
     -VXK_ENOMEM},
    {"Power",
     2,
     failDevice("power"),
     kDevicesFailed,
     {"buzzer", "ups", "watchdog", "rs485", "mcu"},
     -VXK_ENOMEM},
    {"SecureElement",
     8,
     failDevice("sec_elem"),
     kDevicesFailed,
     {"buzzer", "relay", "watchdog", "power", "rs485", "mcu"},
     -VXK_ENOMEM},
    // A device comes only with all its files: the rest of its group is still created.
    {"File",
     7,
     failFile("watchdog/timeout"),
     kDevicesFailed,
     {"led", "button", "expbus", "usb1", "usb2", "sd", "power", "rs485", "mcu"},
     -VXK_ENOMEM},
    {"PlainClaim",
     1,
     failClaim("vornalux_gp6"),
     kLinesFailed,
     {"buzzer", "watchdog", "power", "rs485", "mcu"},
     -VXK_EIO},
    {"DebouncedInterrupt",
     4,
     failInterrupt("vornalux_gp25"),
     kLinesFailed,
     {"led", "button", "watchdog", "power", "rs485", "mcu"},
     -VXK_EBUSY},
    // A framework that refuses the board fails the probe: no board without its watchdog or
    // its keys. Those registered before it are unregistered again.
    {"Watchdog",
     1,
     failFramework("watchdog"),
     "vornalux: failed to register the watchdog (-12)",
     {"buzzer", "watchdog", "power", "rs485", "mcu"},
     -VXK_ENOMEM},
    {"StatusLed",
     7,
     failFramework("leds"),
     "vornalux: failed to register the status LED (-12)",
     {"led", "button", "expbus", "usb1", "usb2", "sd", "watchdog", "power", "rs485", "mcu",
      "sec_elem"},
     -VXK_ENOMEM},
    {"ButtonInput",
     4,
     failFramework("input"),
     "vornalux: failed to register the button input (-12)",
     {"led", "button", "watchdog", "power", "rs485", "mcu"},
     -VXK_ENOMEM},
    {"BuzzerInput",
     3,
     failFramework("input"),
     "vornalux: failed to register the buzzer input (-12)",
     {"buzzer", "relay", "watchdog", "power", "rs485", "mcu"},
     -VXK_ENOMEM},
    {"UpsSupply",
     6,
     failFramework("power_supply"),
     "vornalux: failed to register the mains supply (-12)",
     {"buzzer", "ups", "watchdog", "power", "rs485", "mcu", "sec_elem"},
     -VXK_ENOMEM},
};

void PrintTo(const FailureCase &c, std::ostream *out) {
    *out << c.name;
}

class ProbeFailure : public vxtest::DriverTest,
                     public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ProbeFailure, LogsTheStepFailsWithItsErrorAndReleasesEverything) {
    const FailureCase &c = GetParam();
    config.board_model = c.model;
    config.faults.kernel = c.faults;
    EXPECT_EQ(load({"model_num=" + std::to_string(c.model)}), c.error);
    EXPECT_EQ(init_result, 0) << "loading succeeds; only the probe fails";
    std::vector<std::string> logs = log_texts();
    auto step = std::find(logs.begin(), logs.end(), c.stepMessage);
    ASSERT_NE(step, logs.end()) << c.stepMessage;
    ASSERT_NE(step + 1, logs.end());
    EXPECT_EQ(*(step + 1), "vornalux: init failed");
    EXPECT_FALSE(logged("vornalux: ready"));
    EXPECT_EQ(devicesEverCreated(), c.devicesCreated);
    EXPECT_EQ(kernel().resources(), vxsim::Resources{}) << "right after the failed probe";
    EXPECT_TRUE(kernel().violations().empty()) << kernel().violations()[0];
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ProbeFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FailureCase> &info) {
                             return std::string(info.param.name);
                         });

class ProbeFailureDetail : public vxtest::DriverTest {
  protected:
    std::vector<int> claimedGpios() {
        std::vector<int> gpios;
        for (const auto &desc : kernel().impl().descs)
            gpios.push_back(desc->gpio);
        return gpios;
    }
};

// All claims are attempted even after one fails; none before every device is there.
TEST_F(ProbeFailureDetail, EveryClaimIsAttemptedAfterAFailure) {
    config.board_model = 7;
    config.faults.kernel.gpio_claim = {"vornalux_gp39"};
    config.faults.kernel.device_file = {"watchdog/enabled"};
    EXPECT_EQ(load({"model_num=7"}), -VXK_ENOMEM);
    EXPECT_TRUE(logged(kDevicesFailed));
    EXPECT_FALSE(logged(kLinesFailed)) << "lines are claimed only after the devices succeeded";

    kernel().faults = {};
    kernel().faults.gpio_claim = {"vornalux_gp39"};
    EXPECT_EQ(kernel().bind(), -VXK_EIO);
    EXPECT_TRUE(logged(kLinesFailed));
    // serial lines of both probes, then every line of the second probe but the failed one
    std::vector<int> claimed = claimedGpios();
    std::vector<int> secondProbe(claimed.begin() + 2, claimed.end());
    EXPECT_EQ(secondProbe, (std::vector<int>{37, 33, 32, 17, 18, 16, 38, 6, 34, 30, 0, 31, 1}));
    EXPECT_EQ(kernel().resources(), vxsim::Resources{});
}

TEST_F(ProbeFailureDetail, ForcedModelWhoseSerialLinesTheBoardLacksFails) {
    config.board_model = 7;
    EXPECT_EQ(load({"model_num=1"}), -VXK_ENOENT);
    EXPECT_TRUE(logged("vornalux: error initializing soft UART"));
    EXPECT_TRUE(logged("vornalux: init failed"));
    EXPECT_TRUE(kernel().class_names().empty());
    EXPECT_EQ(kernel().resources(), vxsim::Resources{});
}

TEST_F(ProbeFailureDetail, ForcedModelWhoseRelayLineTheBoardLacksFails) {
    config.board_model = 3;
    config.omit_lines = {"vornalux_gp26"};
    EXPECT_EQ(load({"model_num=3"}), -VXK_ENOENT);
    EXPECT_TRUE(logged(kLinesFailed));
    EXPECT_TRUE(logged("vornalux: init failed"));
    EXPECT_EQ(kernel().resources(), vxsim::Resources{});
}

// After a removal the records still name the lines of the first binding; a second probe
// that fails before its claims must not put those descriptors again.
TEST_F(ProbeFailureDetail, RemoveThenProbeAgainRunsAsTheFirst) {
    config.board_model = 7;
    ASSERT_EQ(load({"model_num=7"}), 0);
    std::vector<std::string> devices = kernel().device_names("vornalux");
    kernel().unbind();
    EXPECT_TRUE(logged("vornalux: exit"));
    EXPECT_EQ(kernel().resources(), vxsim::Resources{});

    kernel().faults.device_create = {"power"};
    EXPECT_EQ(kernel().bind(), -VXK_ENOMEM);
    EXPECT_EQ(kernel().resources(), vxsim::Resources{});
    EXPECT_TRUE(kernel().violations().empty()) << kernel().violations()[0];

    kernel().faults = {};
    EXPECT_EQ(kernel().bind(), 0);
    EXPECT_EQ(kernel().device_names("vornalux"), devices);
    EXPECT_EQ(kernel().module_params().at("model_num"), 7);
    EXPECT_EQ(read_text("led/status"), "0\n");
    EXPECT_EQ(write("led/status", "1").rc, 1);
    EXPECT_EQ(kernel().line(16).level, 1);
}

// The driver holds one board's state: a second matching node must not be probed over it.
TEST_F(ProbeFailureDetail, ASecondBoardNodeIsRefusedAndTheFirstKeepsWorking) {
    config.board_model = 7;
    ASSERT_EQ(load({"model_num=7"}), 0);
    const vxsim::Resources held = kernel().resources();
    EXPECT_EQ(kernel().probe_second_board(), -VXK_EBUSY);
    EXPECT_TRUE(logged("vornalux: a board is bound already; a second is refused"));
    EXPECT_EQ(kernel().resources(), held);
    EXPECT_EQ(write("led/status", "1").rc, 1);
    EXPECT_EQ(kernel().line(16).level, 1);
    kernel().unbind();
    EXPECT_EQ(kernel().resources(), vxsim::Resources{});
    EXPECT_EQ(kernel().bind(), 0) << "the refusal left nothing behind";
    EXPECT_TRUE(kernel().violations().empty()) << kernel().violations()[0];
}

// The serial port and the debouncer drive their lines from interrupt and timer context.
TEST_F(ProbeFailureDetail, ALineOnAControllerThatMaySleepIsRefusedAtClaim) {
    config.board_model = 7;
    bool loaded = false;
    for (const char *conId : {"vornalux_gp37", "vornalux_gp38", "vornalux_gp16"}) {
        SCOPED_TRACE(conId);
        // Before the load the board's fault record holds the kernel's faults.
        (loaded ? kernel().faults : config.faults.kernel).gpio_can_sleep = {conId};
        const int rc = loaded ? kernel().bind() : load({"model_num=7"});
        loaded = true;
        EXPECT_EQ(rc, -VXK_EINVAL);
        EXPECT_TRUE(logged(std::string("vornalux: line ") + conId +
                           " is on a GPIO controller that may sleep; the driver needs lines it "
                           "can drive from interrupt context"));
        EXPECT_EQ(kernel().resources(), vxsim::Resources{});
    }
    kernel().faults = {};
    EXPECT_EQ(kernel().bind(), 0);
}

// The first error wins when several claims fail: the kernel reports the one the user can
// act on first, not a mix of bits.
TEST_F(ProbeFailureDetail, SeveralFailedClaimsReportTheFirst) {
    config.board_model = 7;
    config.faults.kernel.irq_request = {
        "vornalux_gp17"};                               // the watchdog-expired input, claimed early
    config.faults.kernel.gpio_claim = {"vornalux_gp1"}; // the USB 2 fault input, claimed last
    EXPECT_EQ(load({"model_num=7"}), -VXK_EBUSY);
    EXPECT_EQ(kernel().resources(), vxsim::Resources{});
}

// The last framework to register: everything before it, the watchdog, the beeper and the
// mains supply included, is gone again.
TEST_F(ProbeFailureDetail, ARefusedPowerOffHandlerFailsTheProbeAndUnregistersTheRest) {
    config.board_model = 2;
    config.faults.kernel = failFramework("power_off");
    vxsim::Frameworks::instance().board_properties["zentrovia,power-off"] = {};
    EXPECT_EQ(load({"model_num=2"}), -VXK_ENOMEM);
    EXPECT_TRUE(logged("vornalux: failed to register the power-off handler (-12)"));
    EXPECT_TRUE(logged("vornalux: init failed"));
    EXPECT_EQ(vxsim::Frameworks::instance().live_objects(), 0);
    EXPECT_EQ(kernel().resources(), vxsim::Resources{});
}

// A line whose controller has not registered yet defers the probe instead of failing it
// for good; the kernel probes again once the controller is there, and that probe binds.
struct DeferCase {
    const char *name;
    const char *model_param; // empty: detection
    const char *conId;       // the line whose controller comes late
};

class ProbeDeferral : public vxtest::DriverTest, public ::testing::WithParamInterface<DeferCase> {};

TEST_P(ProbeDeferral, ALineNotReadyDefersAndTheNextProbeBinds) {
    const DeferCase &c = GetParam();
    config.board_model = 7;
    config.faults.kernel.gpio_not_ready = {c.conId};
    std::vector<std::string> params;
    if (*c.model_param != 0)
        params.push_back(c.model_param);
    EXPECT_EQ(load(params), -VXK_EPROBE_DEFER);
    EXPECT_TRUE(logged("vornalux: lines not ready yet, probe deferred"));
    EXPECT_FALSE(logged("vornalux: init failed"));
    EXPECT_FALSE(logged("vornalux: error detecting model")) << "no other candidate is tried";
    EXPECT_EQ(kernel().resources(), vxsim::Resources{}) << "nothing held while deferred";

    kernel().faults = {};
    EXPECT_EQ(kernel().bind(), 0);
    EXPECT_TRUE(logged("vornalux: model=7"));
    EXPECT_EQ(read_text("led/status"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    LateController, ProbeDeferral,
    ::testing::Values(DeferCase{"ForcedSerialLine", "model_num=7", "vornalux_gp37"},
                      DeferCase{"ForcedBoardLine", "model_num=7", "vornalux_gp16"},
                      DeferCase{"ForcedDebouncedLine", "model_num=7", "vornalux_gp38"}),
    [](const ::testing::TestParamInfo<DeferCase> &info) { return std::string(info.param.name); });

} // namespace
