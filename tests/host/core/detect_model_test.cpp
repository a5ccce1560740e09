// Board model detection through the real probe: the Pi's model text picks the candidates,
// each candidate's serial lines carry the identity query, and the firmware's answer (or the
// fallback) decides the model.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/board_model.h"
#include "driver/core/model_detect.h"
#include "driver/lines/gpio_bean.h"
#include "sim/board/sim_mcu.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::kMillisecond;
using vxsim::Nanoseconds;

// The transmit line of each candidate's line plan.
constexpr int kTxOfCandidate1 = 13;
constexpr int kTxOfCandidate4 = 23;
constexpr int kTxOfCandidate7 = 37;

class Detect : public vxtest::DriverTest {
  protected:
    vxsim::SimMcu &build() { return *build_board().mcu(); }
    // The identity query went out on this transmit line (its level changed after claim).
    bool queried_on(int tx_gpio) { return kernel().line(tx_gpio).history.size() > 1; }
    Nanoseconds logged_at(const std::string &prefix) {
        for (const vxsim::LogLine &l : kernel().log())
            if (l.text.rfind(prefix, 0) == 0)
                return l.time;
        return -1;
    }
    bool has_device(const std::string &name) {
        for (const std::string &d : kernel().device_names("vornalux"))
            if (d == name)
                return true;
        return false;
    }
};

TEST_F(Detect, AComputeModuleBoardAnswersOnTheFirstCandidatesLines) {
    config.board_model = 7;
    build();
    ASSERT_EQ(insmod(), 0);
    EXPECT_EQ(model_num, 7);
    EXPECT_EQ(vornalux::fwVerMaj, 4);
    EXPECT_EQ(vornalux::fwVerMin, 2);
    EXPECT_STREQ(vornalux::gpioSoftSerTx.name, "vornalux_gp37");
    EXPECT_STREQ(vornalux::gpioSoftSerRx.name, "vornalux_gp33");
    EXPECT_TRUE(kernel().line(kTxOfCandidate7).requested) << "the link stays up";
    const std::vector<std::string> expected = {"vornalux: init",
                                               "vornalux: detecting model...",
                                               "vornalux: RPi model: Raspberry Pi Compute Module ",
                                               "vornalux: FW version 4.2",
                                               "vornalux: model=7",
                                               "vornalux: ready"};
    EXPECT_EQ(log_texts(), expected);
}

TEST_F(Detect, AModelFourBoardIsFoundOnTheSecondCandidateWithFwVerMajForcedToThree) {
    config.board_model = 4;
    build(); // its MCU runs 4.x firmware and reports 4
    ASSERT_EQ(insmod(), 0);
    EXPECT_EQ(model_num, 4);
    EXPECT_EQ(vornalux::fwVerMaj, 3);
    EXPECT_TRUE(logged("vornalux: FW version 4.2"));
    // Candidate 7's lines do not exist on this board: it is dropped without a word.
    EXPECT_FALSE(logged("vornalux: FW version not supported"));
    EXPECT_STREQ(vornalux::gpioSoftSerTx.name, "vornalux_gp23");
    EXPECT_TRUE(queried_on(kTxOfCandidate4));
}

// Where every plan's lines exist, as in the QEMU test machine's device tree, a candidate's
// claim succeeds on any board: only the order shows which candidate is asked first.
TEST_F(Detect, AComputeModuleBoardIsAskedAsCandidateSevenBeforeFour) {
    config.declare_every_plan = true;
    config.board_model = 7;
    build();
    ASSERT_EQ(insmod(), 0);
    EXPECT_EQ(model_num, 7);
    EXPECT_FALSE(queried_on(kTxOfCandidate4)) << "candidate 7 answered first";
}

TEST_F(Detect, AModelFourBoardIsAskedAsCandidateFourOnlyAfterSevenGotNoAnswer) {
    config.declare_every_plan = true;
    config.board_model = 4;
    build();
    ASSERT_EQ(insmod(), 0);
    EXPECT_EQ(model_num, 4);
    ASSERT_TRUE(queried_on(kTxOfCandidate7));
    ASSERT_TRUE(queried_on(kTxOfCandidate4));
    const Nanoseconds first_on_7 = kernel().line(kTxOfCandidate7).history[1].time;
    const Nanoseconds first_on_4 = kernel().line(kTxOfCandidate4).history[1].time;
    EXPECT_LT(first_on_7, first_on_4);
    EXPECT_FALSE(kernel().line(kTxOfCandidate7).requested) << "candidate 7 is finalized";
}

struct TextCase {
    const char *name;
    std::optional<std::string> pi_model; // nullopt: the file cannot be opened
    const char *error;                   // the logged error, or nullptr
    bool compute_module;                 // candidates 7 then 4, else 1
};

class DetectModelText : public Detect, public ::testing::WithParamInterface<TextCase> {};

// On a standard board candidate 1 answers; on a Compute Module board it finds no lines.
TEST_P(DetectModelText, TheTextDecidesTheCandidates) {
    const TextCase &c = GetParam();
    config.board_model = c.compute_module ? 7 : 1;
    if (c.pi_model)
        config.pi_model = *c.pi_model;
    else
        config.pi_model_missing = true;
    build();
    ASSERT_EQ(insmod(), 0);
    EXPECT_EQ(model_num, c.compute_module ? 7 : 1);
    if (c.error) {
        EXPECT_TRUE(logged(c.error));
    }
    EXPECT_EQ(logged("vornalux: RPi model: "), c.error == nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DetectModelText,
    ::testing::Values(TextCase{"FileMissing", std::nullopt,
                               "vornalux: error opening file /proc/device-tree/model", false},
                      TextCase{"ShorterThan28Bytes", std::string("Compute Module 4"),
                               "vornalux: error reading file /proc/device-tree/model", false},
                      TextCase{"ComputeModuleEndingAtByte28",
                               std::string("RaspberryPi 4 Compute Module Rev"), nullptr, true},
                      TextCase{"ComputeModuleCrossingByte28",
                               std::string("Raspberry Pi 4 Compute Module Rev"), nullptr, false},
                      TextCase{"StandardPi", std::string("Raspberry Pi 4 Model B Rev 1.5"), nullptr,
                               false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Detect, AShortComputeModuleTextOnAComputeModuleBoardTriesOnlyCandidateOne) {
    config.board_model = 7;
    config.pi_model = "Compute Module 4";
    build();
    EXPECT_EQ(insmod(), -VXK_ENODEV);
    EXPECT_FALSE(queried_on(kTxOfCandidate7));
    EXPECT_TRUE(logged("vornalux: error detecting model"));
    EXPECT_STREQ(vornalux::gpioSoftSerTx.name, "vornalux_gp13");
}

struct OldFirmwareCase {
    const char *name;
    int board;
    int minor;
    bool accepted;
};

class DetectOldFirmware : public Detect, public ::testing::WithParamInterface<OldFirmwareCase> {};

TEST_P(DetectOldFirmware, ASixByteAnswerCountsOnlyForCandidateFourAboveMinorFour) {
    const OldFirmwareCase &c = GetParam();
    config.board_model = c.board;
    vxsim::SimMcu &mcu = build();
    mcu.identity().config.fw_major = 3;
    mcu.identity().config.fw_minor = c.minor;
    ASSERT_EQ(mcu.identity().answer().size(), 6u);
    EXPECT_EQ(insmod(), c.accepted ? 0 : -VXK_ENODEV);
    EXPECT_EQ(vornalux::fwVerMaj, 3);
    EXPECT_EQ(vornalux::fwVerMin, c.minor);
    EXPECT_EQ(logged("vornalux: FW version not supported"), !c.accepted);
    if (c.accepted) {
        EXPECT_EQ(model_num, 4);
        // Nine bytes were asked for: all three attempts run before the answer is read.
        EXPECT_EQ(mcu.count_commands("XFW?"), 2) << "the first attempt meets the break";
        EXPECT_GE(logged_at("vornalux: FW version") - logged_at("vornalux: RPi model:"),
                  50 * kMillisecond + 3 * 350 * kMillisecond);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, DetectOldFirmware,
                         ::testing::Values(OldFirmwareCase{"On4Minor5", 4, 5, true},
                                           OldFirmwareCase{"On4Minor4", 4, 4, false},
                                           OldFirmwareCase{"On7Minor5", 7, 5, false},
                                           OldFirmwareCase{"On1Minor5", 1, 5, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A serial line whose controller is not there yet defers the probe at once: trying the next
// candidate or the fallback would bind the wrong model for good.
TEST_F(Detect, ACandidateLineNotReadyDefersInsteadOfFallingBack) {
    config.board_model = 1;
    build();
    kernel().faults.gpio_not_ready = {"vornalux_gp13"};
    EXPECT_EQ(insmod({"model_num_fallback=3"}), -VXK_EPROBE_DEFER);
    EXPECT_FALSE(logged("vornalux: error detecting model"));
    EXPECT_FALSE(logged("vornalux: using fallback model number"));
    kernel().faults = {};
    EXPECT_EQ(kernel().bind(), 0);
    EXPECT_EQ(model_num, 1) << "detected, not the fallback";
}

TEST_F(Detect, ASilentMcuFailsDetectionWithoutAFallback) {
    config.board_model = 1;
    build().faults().silent = true;
    EXPECT_EQ(insmod(), -VXK_ENODEV);
    EXPECT_TRUE(logged("vornalux: error detecting model"));
    EXPECT_FALSE(logged("vornalux: using fallback model number"));
    EXPECT_TRUE(logged("vornalux: init failed"));
    EXPECT_FALSE(kernel().line(kTxOfCandidate1).requested) << "the rejected candidate is finalized";
}

TEST_F(Detect, ASilentMcuOnAComputeModuleSpendsTwoCandidatesBeforeTheFallback) {
    config.board_model = 9;
    config.pi_model = "Raspberry Pi Compute Module 3 Rev 1.0";
    build().faults().silent = true;
    ASSERT_EQ(insmod({"model_num_fallback=9"}), 0);
    EXPECT_EQ(model_num, 9);
    EXPECT_TRUE(logged("vornalux: using fallback model number"));
    EXPECT_EQ(vornalux::fwVerMaj, 4) << "no answer was parsed";
    // Candidate 7: link start and three failed attempts; candidate 4 has no lines here.
    EXPECT_GE(logged_at("vornalux: error detecting model") - logged_at("vornalux: RPi model:"),
              50 * kMillisecond + 3 * 350 * kMillisecond);
}

TEST_F(Detect, TheFallbackModelTakesTheForcedPath) {
    config.board_model = 3;
    vxsim::SimMcu &mcu = build();
    mcu.faults().silent = true;
    ASSERT_EQ(insmod({"model_num_fallback=3"}), 0);
    EXPECT_EQ(model_num, 3);
    EXPECT_TRUE(logged("vornalux: model=3"));
    EXPECT_TRUE(has_device("relay"));
    EXPECT_TRUE(kernel().line(kTxOfCandidate1).requested);
}

TEST_F(Detect, AnUnreadableModelNumberRejectsTheCandidateAfterTheVersionLine) {
    config.board_model = 1;
    build().identity().config.reply_text = "XFW4.02.x";
    EXPECT_EQ(insmod(), -VXK_ENODEV);
    EXPECT_TRUE(logged("vornalux: FW version 4.2"));
    EXPECT_FALSE(logged("vornalux: FW version not supported"));
    EXPECT_EQ(vornalux::fwVerMaj, 4);
}

TEST_F(Detect, AnAnswerOfFiveBytesIsNoAnswer) {
    config.board_model = 1;
    build().identity().config.reply_text = "XFW4.";
    EXPECT_EQ(insmod(), -VXK_ENODEV);
    EXPECT_FALSE(logged("vornalux: FW version"));
}

TEST_F(Detect, AnEightByteAnswerWithAReadableModelIsAcceptedAfterThreeAttempts) {
    config.board_model = 7;
    vxsim::SimMcu &mcu = build();
    mcu.identity().config.reply_text = "XFW5.1.9";
    ASSERT_EQ(insmod(), 0);
    EXPECT_EQ(model_num, 9);
    EXPECT_EQ(vornalux::fwVerMaj, 5);
    EXPECT_EQ(vornalux::fwVerMin, 1);
    EXPECT_EQ(mcu.count_commands("XFW?"), 2);
}

TEST_F(Detect, ALongAnswerIsReadFromTheLastAttemptsBytes) {
    config.board_model = 7;
    vxsim::SimMcu &mcu = build();
    mcu.identity().config.reply_text = "XFW4.2.09\n";
    ASSERT_EQ(insmod(), 0);
    EXPECT_EQ(model_num, 9) << "one trailing newline is allowed after the model";
}

class DetectReportedModel : public Detect, public ::testing::WithParamInterface<int> {};

// Numbers outside 1..9 are taken as they come and get the standard plan.
TEST_P(DetectReportedModel, AnyReportedNumberIsAcceptedUnchanged) {
    config.board_model = 1;
    build().set_board_model(GetParam());
    ASSERT_EQ(insmod(), 0);
    EXPECT_EQ(model_num, GetParam());
    EXPECT_TRUE(logged("vornalux: model=" + std::to_string(GetParam())));
    EXPECT_TRUE(has_device("buzzer"));
    EXPECT_EQ(has_device("sec_elem"), GetParam() > 4);
}

INSTANTIATE_TEST_SUITE_P(Numbers, DetectReportedModel, ::testing::Values(0, -3, 12));

TEST_F(Detect, AReportedModelOfAnotherPlanKeepsTheCandidatesLineNames) {
    config.board_model = 7;
    build().set_board_model(9);
    ASSERT_EQ(insmod(), 0);
    EXPECT_EQ(model_num, 9);
    vornalux::GpioBean *serial[] = {&vornalux::gpioSoftSerTx, &vornalux::gpioSoftSerRx};
    EXPECT_STREQ(serial[0]->name, "vornalux_gp37");
    EXPECT_STREQ(serial[1]->name, "vornalux_gp33");
}

TEST_F(Detect, AStandardModelReportedOnComputeModuleLinesStaysOnThoseLines) {
    config.board_model = 7;
    build().set_board_model(1);
    insmod(); // the standard plan's other lines are not on this board
    EXPECT_TRUE(logged("vornalux: model=1"));
    EXPECT_EQ(model_num, 1);
    EXPECT_STREQ(vornalux::gpioSoftSerTx.name, "vornalux_gp37");
    EXPECT_FALSE(queried_on(kTxOfCandidate1));
}

TEST_F(Detect, AForcedModelSendsNoQuery) {
    config.board_model = 4;
    vxsim::SimMcu &mcu = build();
    ASSERT_EQ(insmod({"model_num=4"}), 0);
    EXPECT_EQ(mcu.received().size(), 0u);
    EXPECT_EQ(vornalux::fwVerMaj, 3);
    EXPECT_EQ(vornalux::fwVerMin, 0);
    EXPECT_FALSE(logged("vornalux: detecting model..."));
}

TEST_F(Detect, AForcedModelWhoseLinesAreMissingFailsTheLinkStart) {
    config.board_model = 1;
    config.pi_model = "Raspberry Pi Compute Module 3 Plus Rev 1.0"; // brings out GPIO 0-45
    build();
    EXPECT_EQ(insmod({"model_num=7"}), -VXK_ENOENT)
        << "the kernel's answer for a line the node lacks";
    EXPECT_TRUE(logged("vornalux: error initializing soft UART"));
}

TEST_F(Detect, ASecondProbeOfTheSameLoadUsesTheDetectedModel) {
    config.board_model = 7;
    vxsim::SimMcu &mcu = build();
    ASSERT_EQ(insmod(), 0);
    const size_t queries = mcu.commands().size();
    kernel().unbind();
    mcu.set_board_model(9); // a different answer would show if it were asked again
    ASSERT_EQ(kernel().bind(), 0);
    EXPECT_EQ(model_num, 7);
    EXPECT_EQ(mcu.commands().size(), queries);
}

class DetectClock : public Detect, public ::testing::WithParamInterface<double> {};

TEST_P(DetectClock, AnMcuClockOffByTwoPercentIsStillUnderstood) {
    config.board_model = 7;
    vxsim::SimMcu &mcu = build();
    mcu.faults().clock_error = GetParam();
    ASSERT_EQ(insmod(), 0);
    EXPECT_EQ(model_num, 7);
    EXPECT_EQ(mcu.count_commands("XFW?"), 1);
}

INSTANTIATE_TEST_SUITE_P(Errors, DetectClock, ::testing::Values(-0.02, 0.02));

} // namespace
