// The Pi's connector decides which models it can carry: a model whose lines the Pi does not
// bring out is refused with its missing lines named, and none of its lines is ever claimed,
// whatever the device tree names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/board_model.h"
#include "sim/board/sim_mcu.h"
#include "tests/host/support/driver_fixture.h"

namespace {

constexpr const char *kCm5 = "Raspberry Pi Compute Module 5 Rev 1.0";
// Models 7 and 9 use GPIO 0, 1, 6, 16-18 and these, which only the SO-DIMM modules have.
constexpr const char *kModel7And9Beyond27 = "30, 31, 32, 33, 34, 37, 38, 39";
constexpr int kHighestGpio = 57;

class PiConnector : public vxtest::DriverTest {
  protected:
    vxsim::SimMcu &build() { return *build_board().mcu(); }
    // A tree as the Compute Module 5's: RP1's lines 0-27 only.
    void omitLinesAbove27() {
        for (const vxsim::BoardLine &line : vxsim::board_lines(config.board_model))
            if (line.gpio > 27)
                config.omit_lines.push_back(line.con_id);
    }
    // GPIOs the driver ever claimed (above `from`).
    std::vector<int> claimedFrom(int from) {
        std::vector<int> claimed;
        for (int gpio = from; gpio <= kHighestGpio; ++gpio)
            if (kernel().line(gpio).claims > 0)
                claimed.push_back(gpio);
        return claimed;
    }
    static std::string refusal(int model, const char *pi) {
        return "vornalux: model " + std::to_string(model) +
               " cannot be used on this Pi: it needs GPIO " + kModel7And9Beyond27 + ", which " +
               pi + " does not bring out";
    }
};

struct ForcedCase {
    const char *name;
    int model;
    bool everyPlanDeclared; // an overlay naming every line, as the old one on RP1's tree
};

class PiConnectorForced : public PiConnector, public ::testing::WithParamInterface<ForcedCase> {};

TEST_P(PiConnectorForced, AComputeModule5RefusesTheModelAndClaimsNothing) {
    const ForcedCase &c = GetParam();
    config.board_model = c.model;
    config.pi_model = kCm5;
    config.declare_every_plan = c.everyPlanDeclared;
    if (!c.everyPlanDeclared)
        omitLinesAbove27();
    build_board();
    EXPECT_EQ(insmod({"model_num=" + std::to_string(c.model)}), -VXK_ENODEV);
    EXPECT_TRUE(logged(refusal(c.model, kCm5)));
    EXPECT_TRUE(logged("vornalux: init failed"));
    EXPECT_EQ(claimedFrom(0), std::vector<int>{}) << "not even the lines the Pi has";
    EXPECT_TRUE(kernel().device_names("vornalux").empty());
}

INSTANTIATE_TEST_SUITE_P(Models, PiConnectorForced,
                         ::testing::Values(ForcedCase{"Model7OnItsOwnTree", 7, false},
                                           ForcedCase{"Model9OnItsOwnTree", 9, false},
                                           ForcedCase{"Model7UnderAnOverlayOfEveryLine", 7, true},
                                           ForcedCase{"Model9UnderAnOverlayOfEveryLine", 9, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Detection asks candidate 7 on GPIO 37 and 33: on a CM5 those are RP1's own lines.
TEST_F(PiConnector, DetectionOnAComputeModule5SkipsCandidateSevenAndRefusesTheFallback) {
    config.board_model = 9;
    config.pi_model = kCm5;
    config.declare_every_plan = true;
    build();
    EXPECT_EQ(insmod({"model_num_fallback=9"}), -VXK_ENODEV);
    EXPECT_TRUE(logged(std::string("vornalux: model 7 not tried: it needs GPIO ") +
                       kModel7And9Beyond27 + ", which " + kCm5 + " does not bring out"));
    EXPECT_TRUE(logged("vornalux: error detecting model"));
    EXPECT_TRUE(logged(refusal(9, kCm5)));
    EXPECT_EQ(claimedFrom(28), std::vector<int>{});
    EXPECT_GT(kernel().line(23).claims, 0) << "candidate 4 was asked on its own lines";
}

// The firmware of a model-4 board that reports model 7 answers on candidate 4's lines.
TEST_F(PiConnector, AReportedModelThisPiCannotCarryIsRefusedAndTheLinkTakenDown) {
    config.board_model = 4;
    config.pi_model = kCm5;
    build().identity().config.model = 7;
    EXPECT_EQ(insmod(), -VXK_ENODEV);
    EXPECT_TRUE(logged("vornalux: FW version 4.2"));
    EXPECT_TRUE(logged(refusal(7, kCm5)));
    EXPECT_FALSE(logged("vornalux: model=7"));
    EXPECT_FALSE(kernel().line(23).requested);
    EXPECT_EQ(claimedFrom(28), std::vector<int>{});
}

struct FamilyCase {
    const char *name;
    const char *pi_model;
    int board;
    bool carried;
};

class PiConnectorFamilies : public PiConnector, public ::testing::WithParamInterface<FamilyCase> {};

// Detection on each family's own text, with a tree that names every plan's lines.
TEST_P(PiConnectorFamilies, EachPiCarriesTheModelsItsConnectorWires) {
    const FamilyCase &c = GetParam();
    config.board_model = c.board;
    config.pi_model = c.pi_model;
    config.declare_every_plan = true;
    build();
    if (c.carried) {
        ASSERT_EQ(insmod(), 0);
        EXPECT_EQ(model_num, c.board);
        return;
    }
    EXPECT_EQ(insmod(), -VXK_ENODEV);
    EXPECT_TRUE(logged("vornalux: model 7 not tried"));
    EXPECT_EQ(claimedFrom(28), std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Families, PiConnectorFamilies,
    ::testing::Values(
        FamilyCase{"Pi3", "Raspberry Pi 3 Model B Plus Rev 1.3", 1, true},
        FamilyCase{"Zero2W", "Raspberry Pi Zero 2 W Rev 1.0", 6, true},
        FamilyCase{"Pi400", "Raspberry Pi 400 Rev 1.1", 8, true},
        FamilyCase{"Pi5", "Raspberry Pi 5 Model B Rev 1.0", 2, true},
        FamilyCase{"Cm5Model4", kCm5, 4, true},
        FamilyCase{"Cm5LiteModel4", "Raspberry Pi Compute Module 5 Lite Rev 1.0", 4, true},
        FamilyCase{"Cm4Model4", "Raspberry Pi Compute Module 4 Rev 1.1", 4, true},
        FamilyCase{"Cm4Model7", "Raspberry Pi Compute Module 4 Rev 1.1", 7, false},
        FamilyCase{"Cm4sModel9", "Raspberry Pi Compute Module 4S Rev 1.0", 9, true},
        FamilyCase{"Cm3Model7", "Raspberry Pi Compute Module 3 Rev 1.0", 7, true},
        FamilyCase{"FirstModuleModel7", "Raspberry Pi Compute Module Rev 1.0", 7, true},
        FamilyCase{"NotAPiModel7", "QEMU Compute Module test machine", 7, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
