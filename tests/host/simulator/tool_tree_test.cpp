// The tree vornalux-sim mounts, without FUSE and in virtual time: the board's files act on
// the board, the driver's files reach the driver as sysfs would, and the driver's
// notifications count as change events of the right file.
#include <cerrno>
#include <string>
#include <vector>

#include "tests/host/support/driver_fixture.h"
#include "tools/vornalux-sim/board_controls.h"
#include "tools/vornalux-sim/sim_tree.h"

namespace {

using vxtest::kMillisecond;
using vxtool::SimTree;

const std::string kButtonLine = "board/lines/vornalux_gp38";
const std::string kLedLine = "board/lines/vornalux_gp16";
const std::string kStatusDeb = "class/vornalux/button/status_deb";

class SimToolTree : public vxtest::DriverTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(load({"model_num=7"}), 0);
        std::vector<vxtool::ControlFile> controls = vxtool::line_controls(*board);
        controls.push_back(vxtool::clock_control());
        std::vector<vxtool::ControlFile> mcu =
            vxtool::mcu_controls(*board->mcu(), *board->boot_loader());
        controls.insert(controls.end(), mcu.begin(), mcu.end());
        tree = std::make_unique<SimTree>(kernel(), controls);
        kernel().run_for(100 * kMillisecond); // the debounced inputs commit their first value
    }

    std::string text(const std::string &path) {
        vxtool::TreeRead r = tree->read(path);
        return r.rc < 0 ? "error " + std::to_string(r.rc) : r.data;
    }
    long put(const std::string &path, std::string_view data, int64_t offset = 0) {
        return tree->write(path, data, offset);
    }

    std::unique_ptr<SimTree> tree;
};

TEST_F(SimToolTree, ShowsTheModelsDevicesParametersLogAndBoard) {
    EXPECT_EQ(tree->list(""), (std::vector<std::string>{"board", "class", "dmesg", "module"}));
    EXPECT_EQ(tree->list("class/vornalux"), kernel().device_names("vornalux"));
    EXPECT_EQ(tree->list("class/vornalux/button"), kernel().file_names("vornalux", "button"));
    EXPECT_EQ(tree->list("board"), (std::vector<std::string>{"lines", "clock", "mcu"}));
    // Every line by its wiring and by its function.
    std::vector<std::string> lines = *tree->list("board/lines");
    EXPECT_EQ(lines.size(), 2 * board->lines().size());
    for (const char *name : {"vornalux_gp38", "button", "vornalux_gp16", "led"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), name), lines.end()) << name;
    EXPECT_EQ(tree->list("module/vornalux/parameters"),
              (std::vector<std::string>{"model_num", "model_num_fallback"}));
    EXPECT_EQ(text("module/vornalux/parameters/model_num"), "7\n");
    EXPECT_EQ(text("module/vornalux/parameters/model_num_fallback"), "-1\n");
    EXPECT_EQ(tree->stat("class/vornalux/button/status")->mode, 0440);
    EXPECT_EQ(tree->stat("class/vornalux/led/blink")->mode, 0220);
    EXPECT_NE(text("dmesg").find("] vornalux: ready\n"), std::string::npos);
    kernel().run_until(1234567 * vxsim::kMicrosecond);
    EXPECT_EQ(text("board/clock"), "1.234567\n");
    EXPECT_FALSE(tree->stat("class/vornalux/buzzer"));
    EXPECT_FALSE(tree->stat("class/vornalux/button/status/more"));
    EXPECT_FALSE(tree->list("class/vornalux/button/status"));
}

TEST_F(SimToolTree, ButtonPressOnItsLineCommitsAfterTheDebounceTimeAsOneChangeEvent) {
    EXPECT_EQ(text(kStatusDeb), "0\n"); // the first read lets the driver notify this file
    uint64_t before = tree->events(kStatusDeb);
    EXPECT_EQ(put(kButtonLine, "1\n"), 2);
    EXPECT_EQ(text(kButtonLine), "1\n");
    EXPECT_EQ(text("class/vornalux/button/status"), "1\n");
    kernel().run_for(49 * kMillisecond);
    EXPECT_EQ(tree->events(kStatusDeb), before);
    EXPECT_EQ(text(kStatusDeb), "0\n");
    kernel().run_for(2 * kMillisecond);
    EXPECT_EQ(tree->events(kStatusDeb), before + 1);
    EXPECT_EQ(text(kStatusDeb), "1\n");
    EXPECT_EQ(tree->events("class/vornalux/button/status"), SimTree::kFirstEvent);
}

TEST_F(SimToolTree, BounceCommitsOnlyWhereTheContactSettles) {
    EXPECT_EQ(text(kStatusDeb), "0\n");
    uint64_t before = tree->events(kStatusDeb);
    EXPECT_EQ(put(kButtonLine, "0 3 5"), 5); // reversals 5 ms apart, back at 0 after 30 ms
    kernel().run_for(200 * kMillisecond);
    EXPECT_EQ(tree->events(kStatusDeb), before);
    EXPECT_EQ(put(kButtonLine, "1 3 5\n"), 6); // settles at 1 after 30 ms
    kernel().run_for(79 * kMillisecond);
    EXPECT_EQ(tree->events(kStatusDeb), before);
    kernel().run_for(2 * kMillisecond);
    EXPECT_EQ(tree->events(kStatusDeb), before + 1);
    EXPECT_EQ(text("class/vornalux/button/status_deb_cnt"), "1\n");
}

TEST_F(SimToolTree, OnlyInputLinesTakeLevelsAndOnlyInTheirForms) {
    EXPECT_EQ(tree->stat(kLedLine)->mode, 0444);
    EXPECT_EQ(tree->stat(kButtonLine)->mode, 0644);
    EXPECT_EQ(put(kLedLine, "1"), -EACCES);
    EXPECT_EQ(text(kLedLine), "0\n");
    for (const char *bad : {"", "2", "on", " 1", "1 5", "1 5 0", "1 -5 2", "1 5 2 7", "1 5000 2"})
        EXPECT_EQ(put(kButtonLine, bad), -EINVAL) << "'" << bad << "'";
    EXPECT_EQ(text(kButtonLine), "0\n");
}

TEST_F(SimToolTree, AttributeWritesReachTheDriverOnePageAtATime) {
    EXPECT_EQ(put("class/vornalux/led/status", "1" + std::string(5000, 'x')), 4096);
    EXPECT_EQ(text(kLedLine), "1\n");
    EXPECT_EQ(put("class/vornalux/led/status", ""), 0);
    EXPECT_EQ(put("class/vornalux/led/status", "what"), -EINVAL);
    EXPECT_EQ(put("class/vornalux/button/status", "1"), -EACCES);
    EXPECT_EQ(text("class/vornalux/led/blink"), "error " + std::to_string(-EACCES));
}

TEST_F(SimToolTree, McuSettingsFilesAreTheStoreTheDriverTalksTo) {
    EXPECT_EQ(put("board/mcu/settings/WH", "30\n"), 3);
    EXPECT_EQ(std::stoi(text("class/vornalux/watchdog/timeout")), 30);
    EXPECT_EQ(put("class/vornalux/watchdog/timeout", "45"), 2);
    EXPECT_EQ(std::stoi(text("board/mcu/settings/WH")), 45);
    EXPECT_EQ(put("board/mcu/settings/WH", "1234567"), -EINVAL); // wider than its field
}

TEST_F(SimToolTree, FlashFileWritesAtTheMcuAddressWithinTheFlash) {
    constexpr int kHead = vxsim::BootLoader::kHeadBlock;
    constexpr int kSize = vxsim::BootLoader::kFlashSize;
    EXPECT_EQ(tree->stat("board/mcu/flash")->size, kSize);
    EXPECT_EQ(text("board/mcu/fw_valid"), "1\n");
    EXPECT_EQ(put("board/mcu/flash", std::string(vxsim::BootLoader::kBlockSize, '\xFF'), kHead),
              vxsim::BootLoader::kBlockSize);
    EXPECT_EQ(text("board/mcu/fw_valid"), "0\n");
    EXPECT_EQ(put("board/mcu/flash", "\x12\x34", kSize - 1), 1);
    EXPECT_EQ(put("board/mcu/flash", "\x12", kSize), -ENOSPC);
    std::string flash = text("board/mcu/flash");
    ASSERT_EQ(flash.size(), static_cast<size_t>(kSize));
    EXPECT_EQ(flash.substr(kHead, 2), "\xFF\xFF");
    EXPECT_EQ(flash.back(), '\x12');
    EXPECT_EQ(board->boot_loader()->flash().back(), 0x12);
}

} // namespace
