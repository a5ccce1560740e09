// Status files: the write grammar, toggling, read-back, and the refusals of the handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/board_model.h"
#include "driver/lines/gpio_bean.h"
#include "driver/lines/line_attrs.h"
#include "driver/mcu/settings.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using namespace vornalux;

constexpr int kLedGpio = 16;       // on the model 7 board
constexpr int kHeartbeatGpio = 32; // on the model 7 board

class StatusFiles : public vxtest::DriverTest {
  protected:
    void SetUp() override {
        config.board_model = 7;
        ASSERT_EQ(load({"model_num=7"}), 0);
    }
    int level(int gpio) { return kernel().line(gpio).level; }
};

enum Effect { Drives1, Drives0, Toggles, Rejected };

struct WordCase {
    const char *text;
    Effect effect;
};

TEST_F(StatusFiles, WriteGrammarDecidesByTheFirstOneOrTwoCharacters) {
    const std::vector<WordCase> cases = {
        {"on", Drives1},      {"ON", Drives1},     {"On", Drives1},   {"off", Drives0},
        {"OFF", Drives0},     {"o", Rejected},     {"ok", Rejected},  {"ox", Rejected},
        {"yes", Drives1},     {"enable", Drives1}, {"1", Drives1},    {"no", Drives0},
        {"disable", Drives0}, {"0", Drives0},      {"true", Toggles}, {"false", Toggles},
        {"toggle", Toggles},  {"flip", Toggles},   {" 1", Rejected},  {"\n", Rejected},
        {"2", Rejected},      {"Yes\n", Drives1},  {"dis", Drives0},  {"Enable", Drives1},
    };
    for (const WordCase &c : cases) {
        for (int before : {0, 1}) {
            ASSERT_EQ(write("led/status", before ? "1" : "0").rc, 1);
            long rc = write("led/status", c.text).rc;
            int want = c.effect == Drives1   ? 1
                       : c.effect == Drives0 ? 0
                       : c.effect == Toggles ? !before
                                             : before;
            long wantRc = c.effect == Rejected ? -VXK_EINVAL : static_cast<long>(strlen(c.text));
            EXPECT_EQ(rc, wantRc) << "'" << c.text << "' from " << before;
            EXPECT_EQ(level(kLedGpio), want) << "'" << c.text << "' from " << before;
            EXPECT_EQ(read_text("led/status"), std::to_string(want) + "\n") << c.text;
        }
    }
}

TEST_F(StatusFiles, TogglingTwiceRestoresTheLevel) {
    for (int start : {0, 1}) {
        write("watchdog/heartbeat", std::to_string(start));
        write("watchdog/heartbeat", "t");
        EXPECT_EQ(level(kHeartbeatGpio), !start);
        write("watchdog/heartbeat", "t");
        EXPECT_EQ(level(kHeartbeatGpio), start);
    }
}

TEST_F(StatusFiles, EveryOutputFileDrivesItsOwnLine) {
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"watchdog/enabled", "watchdog_enable"}, {"watchdog/heartbeat", "watchdog_heartbeat"},
        {"power/down_enabled", "shutdown"},      {"led/status", "led"},
        {"expbus/enabled", "expbus_enable"},     {"usb1/disabled", "usb1_disable"},
        {"usb2/disabled", "usb2_disable"},
    };
    for (const auto &[file, function] : outputs) {
        EXPECT_EQ(board->line(function).level, 0) << file << " starts low";
        EXPECT_EQ(write(file, "1").rc, 1);
        for (const auto &[other, otherFunction] : outputs)
            EXPECT_EQ(board->line(otherFunction).level, other == file) << file << " " << other;
        EXPECT_EQ(read_text(file), "1\n");
        write(file, "0");
    }
}

TEST_F(StatusFiles, InputFilesReadTheBoardsLevel) {
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"expbus/aux", "expbus_feedback"},
        {"usb1/ok", "usb1_fault"},
        {"usb2/ok", "usb2_fault"},
        {"button/status", "button"},
    };
    for (const auto &[file, function] : inputs) {
        EXPECT_EQ(read_text(file), "0\n") << file;
        board->set_input(function, 1);
        EXPECT_EQ(read_text(file), "1\n") << file;
        board->set_input(function, 0);
    }
}

// The files of inputs are read-only, so the kernel refuses the write before any handler;
// the handler refuses it as well.
TEST_F(StatusFiles, WritingAnInputIsRefusedAndLeavesTheLineAlone) {
    struct Input {
        vxk_device *dev;
        vxk_attribute *attr;
        const char *function;
        const char *file;
    };
    const std::vector<Input> inputs = {
        {pButtonDevice, &devAttrButtonStatus, "button", "button/status"},
        {pExpBusDevice, &devAttrExpBusAux, "expbus_feedback", "expbus/aux"},
        {pUsb1Device, &devAttrUsb1Ok, "usb1_fault", "usb1/ok"},
        {pUsb2Device, &devAttrUsb2Ok, "usb2_fault", "usb2/ok"},
        {pWatchdogDevice, &devAttrWatchdogExpired, "watchdog_expired", "watchdog/expired"},
    };
    for (const Input &in : inputs) {
        board->set_input(in.function, 1);
        EXPECT_EQ(devAttrGpio_store(in.dev, in.attr, "0", 1), -VXK_EPERM) << in.file;
        EXPECT_EQ(devAttrGpioBlink_store(in.dev, in.attr, "100", 3), -VXK_EPERM) << in.file;
        EXPECT_EQ(board->line(in.function).level, 1) << in.file;
        EXPECT_EQ(write(in.file, "0").rc, -VXK_EACCES) << in.file;
    }
    EXPECT_TRUE(kernel().violations().empty()) << kernel().violations()[0];
}

TEST_F(StatusFiles, FilesWithoutALineRecordGiveEfault) {
    char page[VXK_PAGE_SIZE];
    EXPECT_EQ(devAttrGpio_show(pExpBusDevice, &devAttrLedStatus, page), -VXK_EFAULT);
    EXPECT_EQ(devAttrGpio_store(pWatchdogDevice, &devAttrWatchdogTimeout, "1", 1), -VXK_EFAULT);
    EXPECT_EQ(devAttrGpio_store(pSdDevice, &devAttrSdSdxEnabled, "1", 1), -VXK_EFAULT);
    EXPECT_EQ(devAttrGpioBlink_store(pMcuDevice, &devAttrMcuConfig, "100", 3), -VXK_EFAULT);
    // the debounce handlers serve only records that have a debouncer
    EXPECT_EQ(devAttrGpioDeb_show(pLedDevice, &devAttrLedStatus, page), -VXK_EFAULT);
    EXPECT_EQ(devAttrGpioDebMsOn_store(pLedDevice, &devAttrLedStatus, "20", 2), -VXK_EFAULT);
    EXPECT_EQ(devAttrGpioDebOnCnt_show(pPowerDevice, &devAttrPowerDownEnabled, page), -VXK_EFAULT);
    EXPECT_EQ(kernel().line(kLedGpio).level, 0);
}

TEST_F(StatusFiles, DirectionReadNamesInputsAndOutputs) {
    char page[VXK_PAGE_SIZE] = {};
    EXPECT_EQ(devAttrGpioMode_show(pLedDevice, &devAttrLedStatus, page), 4);
    EXPECT_STREQ(page, "out\n");
    EXPECT_EQ(devAttrGpioMode_show(pButtonDevice, &devAttrButtonStatus, page), 3);
    EXPECT_STREQ(page, "in\n");
}

TEST_F(StatusFiles, AnyNonZeroValueDrivesTheLineHigh) {
    gpioSetVal(&gpioLed, 2);
    EXPECT_EQ(kernel().line(kLedGpio).level, 1);
    EXPECT_EQ(gpioGetVal(&gpioLed), 1);
}

// Files exist before their lines are claimed; a handler that meets a record without a line
// must not hand the kernel an invalid descriptor.
TEST_F(StatusFiles, RecordWithoutALineFailsItsReadAndDrivesNothing) {
    vxk_gpio_desc *claimed = gpioLed.desc;
    for (vxk_gpio_desc *missing :
         {static_cast<vxk_gpio_desc *>(nullptr), reinterpret_cast<vxk_gpio_desc *>(-VXK_ENOENT)}) {
        gpioLed.desc = missing;
        EXPECT_EQ(read_text("led/status"), "error -22");
        EXPECT_EQ(write("led/status", "toggle").rc, 6);
        EXPECT_EQ(write("led/blink", "10 10 2").rc, 7);
        EXPECT_EQ(gpioGetVal(&gpioLed), -VXK_EINVAL);
    }
    gpioLed.desc = claimed;
    EXPECT_EQ(kernel().line(kLedGpio).history.size(), 1u) << "the line never moved";
    EXPECT_TRUE(kernel().violations().empty()) << kernel().violations()[0];
}

// No record is inverted on any board, but reads, writes and toggles all honour it.
TEST_F(StatusFiles, InvertedRecordFlipsReadsWritesAndToggles) {
    gpioLed.invert = true;
    EXPECT_EQ(read_text("led/status"), "1\n") << "level 0 reads as logical 1";
    write("led/status", "1");
    EXPECT_EQ(kernel().line(kLedGpio).level, 0);
    write("led/status", "0");
    EXPECT_EQ(kernel().line(kLedGpio).level, 1);
    write("led/status", "toggle");
    EXPECT_EQ(kernel().line(kLedGpio).level, 0);
    gpioLed.invert = false;
}

} // namespace
