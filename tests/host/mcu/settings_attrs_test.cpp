// The MCU-backed attribute files over the wire against the simulated MCU's settings store:
// the commands they send, the replies they accept, and every way they fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/core/board_model.h"
#include "driver/core/model_detect.h"
#include "driver/lines/line_attrs.h"
#include "driver/mcu/mcu_link.h"
#include "driver/mcu/settings.h"
#include "sim/board/sim_mcu.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::kMillisecond;

class Settings : public vxtest::DriverTest {
  protected:
    // Model 7 carries every settings file but those of the UPS; detection has left the
    // transmit line idle high.
    virtual int board_model() const { return 7; }
    void SetUp() override {
        config.board_model = board_model();
        ASSERT_EQ(load(), 0);
        mcu = board->mcu();
        sent_before = mcu->commands().size();
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (size_t i = sent_before; i < mcu->commands().size(); ++i)
            out.push_back(mcu->commands()[i].text());
        sent_before = mcu->commands().size();
        return out;
    }

    vxsim::SimMcu *mcu = nullptr;
    size_t sent_before = 0;
};

struct WriteCase {
    const char *file;
    const char *input;
    long result;
    const char *command; // nullptr: nothing is sent
};

class SettingsWrite : public Settings, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SettingsWrite, SendsTheValueRightAlignedInItsFieldAndChecksTheEcho) {
    const WriteCase &c = GetParam();
    EXPECT_EQ(write(c.file, c.input).rc, c.result);
    if (c.command)
        EXPECT_EQ(sent(), std::vector<std::string>{c.command});
    else
        EXPECT_TRUE(sent().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SettingsWrite,
    ::testing::Values(WriteCase{"watchdog/timeout", "30\n", 3, "XWH00030"},
                      WriteCase{"power/off_time", "120", 3, "XPO00120"},
                      WriteCase{"sd/sdx_enabled", "1", 1, "XSD01"},
                      WriteCase{"watchdog/timeout", "100000", -VXK_EINVAL, nullptr},
                      // Trailing newlines, carriage returns and spaces are dropped, nothing else.
                      WriteCase{"watchdog/timeout", "30", 2, "XWH00030"},
                      WriteCase{"watchdog/timeout", "30 ", 3, "XWH00030"},
                      WriteCase{"watchdog/timeout", "30\r\n", 4, "XWH00030"},
                      WriteCase{"watchdog/timeout", "30\t", 3, "XWH0030\t"},
                      WriteCase{"watchdog/timeout", " 30", 3, "XWH00 30"},
                      WriteCase{"watchdog/timeout", "\n \r", -VXK_EINVAL, nullptr},
                      // Field widths: 5 takes 1 to 5 characters, 4 takes 1 to 4, 1 exactly one.
                      WriteCase{"watchdog/down_delay", "7", 1, "XWW00007"},
                      WriteCase{"watchdog/down_delay", "12345", 5, "XWW12345"},
                      WriteCase{"rs485/params", "ab", 2, "XSP00AB"},
                      WriteCase{"rs485/params", "12345", -VXK_EINVAL, nullptr},
                      WriteCase{"rs485/mode", "2", 1, "XSM2"},
                      WriteCase{"rs485/mode", "12", -VXK_EINVAL, nullptr},
                      WriteCase{"power/sd_switch", "x", 1, "XPSDX"},
                      WriteCase{"watchdog/sd_switch", "1", 1, "XWSD1"},
                      WriteCase{"sd/sdx_routing", "0", 1, "XSDR0"},
                      WriteCase{"mcu/config", "c", 1, "XCCC"},
                      WriteCase{"power/down_enable_mode", "1", 1, "XPE1"}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

struct SettingsFile {
    const char *file;
    const char *code;
    size_t length; // of a write command and of every reply
    bool readable;
    bool writable;
    int model = 7; // a board that has the file (the UPS files: models 2 and 6)
};

class EverySettingsFile : public Settings, public ::testing::WithParamInterface<SettingsFile> {
  protected:
    int board_model() const override { return GetParam().model; }
    size_t width() const { return GetParam().length - 1 - std::string(GetParam().code).size(); }
    std::string padded(const std::string &value) const {
        return std::string(width() - value.size(), '0') + value;
    }
};

// Each file's own code and length on the wire, read and written against the MCU's store.
TEST_P(EverySettingsFile, SendsItsCodeAndTakesAReplyOfItsLength) {
    const SettingsFile &f = GetParam();
    const std::string code = f.code;
    const std::string value = width() > 1 ? "42" : "7";
    if (f.readable) {
        ASSERT_TRUE(mcu->settings().set(code, value));
        EXPECT_EQ(read_text(f.file), value + "\n");
        EXPECT_EQ(sent(), std::vector<std::string>{"X" + code + "?"});
        EXPECT_EQ(mcu->replies().back().bytes.size(), f.length);
    }
    if (f.writable) {
        EXPECT_EQ(write(f.file, "5\n").rc, 2);
        const std::vector<std::string> commands = sent();
        ASSERT_EQ(commands, std::vector<std::string>{"X" + code + padded("5")});
        EXPECT_EQ(commands[0].size(), f.length);
        EXPECT_EQ(mcu->settings().get(code), padded("5"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, EverySettingsFile,
    ::testing::Values(SettingsFile{"rs485/mode", "SM", 4, true, true},
                      SettingsFile{"rs485/params", "SP", 7, true, true},
                      SettingsFile{"power/down_enable_mode", "PE", 4, true, true},
                      SettingsFile{"power/down_delay", "PW", 8, true, true},
                      SettingsFile{"power/off_time", "PO", 8, true, true},
                      SettingsFile{"power/up_delay", "PU", 8, true, true},
                      SettingsFile{"power/up_mode", "PP", 4, true, true, 6},
                      SettingsFile{"power/sd_switch", "PSD", 5, true, true},
                      SettingsFile{"watchdog/enable_mode", "WE", 4, true, true},
                      SettingsFile{"watchdog/timeout", "WH", 8, true, true},
                      SettingsFile{"watchdog/down_delay", "WW", 8, true, true},
                      SettingsFile{"watchdog/sd_switch", "WSD", 5, true, true},
                      SettingsFile{"ups/power_delay", "UB", 8, true, true, 6},
                      SettingsFile{"sd/sdx_enabled", "SD0", 5, true, true},
                      SettingsFile{"sd/sd1_enabled", "SD1", 5, true, true},
                      SettingsFile{"sd/sdx_routing", "SDR", 5, true, true},
                      SettingsFile{"sd/sdx_default", "SDP", 5, true, true},
                      SettingsFile{"mcu/config", "CC", 4, false, true}),
    [](const auto &info) {
        std::string name = info.param.file;
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    });

TEST_F(Settings, AWriteIsStoredByTheMcu) {
    ASSERT_EQ(write("power/up_delay", "42\n").rc, 3);
    EXPECT_EQ(mcu->settings().get("PU"), "00042");
    EXPECT_EQ(read_text("power/up_delay"), "42\n");
}

struct ReadCase {
    const char *file;
    const char *code;
    const char *stored;
    const char *page;
    const char *command;
};

class SettingsRead : public Settings, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsRead, ShowsTheValueAsANumberWhenItIsOne) {
    const ReadCase &c = GetParam();
    ASSERT_TRUE(mcu->settings().set(c.code, c.stored));
    const vxsim::SysfsResult r = read(c.file);
    EXPECT_EQ(r.data, c.page);
    EXPECT_EQ(r.rc, static_cast<long>(std::string(c.page).size()));
    EXPECT_EQ(sent(), std::vector<std::string>{c.command});
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingsRead,
    ::testing::Values(ReadCase{"watchdog/timeout", "WH", "30", "30\n", "XWH?"},
                      ReadCase{"watchdog/timeout", "WH", "-0030", "-30\n", "XWH?"},
                      ReadCase{"power/down_delay", "PW", "1.5", "001.5\n", "XPW?"},
                      ReadCase{"sd/sd1_enabled", "SD1", "1", "1\n", "XSD1?"},
                      ReadCase{"sd/sdx_default", "SDP", "A", "A\n", "XSDP?"},
                      ReadCase{"rs485/params", "SP", "0811", "811\n", "XSP?"},
                      ReadCase{"watchdog/enable_mode", "WE", "0", "0\n", "XWE?"}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST_F(Settings, FirmwareVersionOfAMajorFourFirmwareIsNineBytes) {
    EXPECT_EQ(read_text("mcu/fw_version"), "4.02.7\n");
    EXPECT_EQ(sent(), std::vector<std::string>{"XFW?"});
}

TEST_F(Settings, AReplyOfTheWrongLengthIsAnIoErrorForReadsAndWrites) {
    for (int delta : {-1, 1}) {
        mcu->faults().reply_length_delta = delta;
        EXPECT_EQ(read("watchdog/timeout").rc, -VXK_EIO) << delta;
        EXPECT_EQ(sent().size(), 3u) << "the exchange retries a wrong length";
        // The reply to a write starts later than a read's; with a turnaround of 10 ms its
        // extra byte is in before the poll that would see the eighth.
        mcu->config().turnaround = (delta > 0 ? 10 : 1) * kMillisecond;
        EXPECT_EQ(write("watchdog/timeout", "30").rc, -VXK_EIO) << delta;
        EXPECT_EQ(sent().size(), 3u);
        mcu->config().turnaround = 1 * kMillisecond;
    }
}

struct EchoCase {
    const char *name;
    int corrupted; // reply position altered for "XWH00030"
    long result;
};

class SettingsEcho : public Settings, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(SettingsEcho, AnEchoIsComparedInItsFillAndValueOnlyAndNeverResent) {
    mcu->faults().corrupt_reply_index = GetParam().corrupted;
    EXPECT_EQ(write("watchdog/timeout", "30\n").rc, GetParam().result);
    EXPECT_EQ(sent(), std::vector<std::string>{"XWH00030"});
}

INSTANTIATE_TEST_SUITE_P(Positions, SettingsEcho,
                         ::testing::Values(EchoCase{"CodeEcho", 1, 3},
                                           EchoCase{"Fill", 4, -VXK_EIO},
                                           EchoCase{"Value", 7, -VXK_EIO}),
                         [](const auto &info) { return std::string(info.param.name); });

struct ReadEchoCase {
    const char *name;
    const char *file;
    int corrupted; // reply position whose lowest bit is flipped
    const char *page;
    const char *command;
};

class SettingsReadEcho : public Settings, public ::testing::WithParamInterface<ReadEchoCase> {};

// A read shows a value only from a reply that begins with its own "X" and code; the value
// itself carries no check, so a flipped value bit is shown as it came.
TEST_P(SettingsReadEcho, AReplyThatDoesNotEchoTheCommandIsAnIoError) {
    const ReadEchoCase &c = GetParam();
    ASSERT_TRUE(mcu->settings().set("WH", "30"));
    ASSERT_TRUE(mcu->settings().set("SD0", "1"));
    mcu->faults().corrupt_reply_index = c.corrupted;
    EXPECT_EQ(read_text(c.file), c.page);
    EXPECT_EQ(sent(), std::vector<std::string>{c.command}) << "a wrong echo is not asked again";
}

INSTANTIATE_TEST_SUITE_P(
    Positions, SettingsReadEcho,
    ::testing::Values(ReadEchoCase{"X", "watchdog/timeout", 0, "error -5", "XWH?"},
                      ReadEchoCase{"FirstLetter", "watchdog/timeout", 1, "error -5", "XWH?"},
                      ReadEchoCase{"SecondLetter", "watchdog/timeout", 2, "error -5", "XWH?"},
                      ReadEchoCase{"ThirdLetter", "sd/sdx_enabled", 3, "error -5", "XSD0?"},
                      ReadEchoCase{"Value", "watchdog/timeout", 7, "31\n", "XWH?"},
                      ReadEchoCase{"ValueAfterThreeLetters", "sd/sdx_enabled", 4, "0\n", "XSD0?"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Settings, ALowerCaseValueMustComeBackInUpperCase) {
    // An MCU that echoes the letter as it was typed is refused.
    mcu->faults().corrupt_reply_index = 6; // 'A' (0x41) comes back as '@' (0x40)
    EXPECT_EQ(write("rs485/params", "a").rc, -VXK_EIO);
    mcu->faults().corrupt_reply_index = -1;
    EXPECT_EQ(write("rs485/params", "a").rc, 1);
    EXPECT_EQ(mcu->settings().get("SP"), "000A");
}

TEST_F(Settings, WhileTheLockIsHeldElsewhereAccessesAreBusyAndSendNothing) {
    auto holder = kernel().spawn("firmware writer", [] {
        vxk_mutex_lock(&vornalux::mcuMutex);
        vxk_msleep(200);
        vxk_mutex_unlock(&vornalux::mcuMutex);
    });
    EXPECT_EQ(read("watchdog/timeout").rc, -VXK_EBUSY);
    EXPECT_EQ(write("watchdog/timeout", "30").rc, -VXK_EBUSY);
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(kernel().run_until_done(holder));
    EXPECT_EQ(write("watchdog/timeout", "30").rc, 2);
}

TEST_F(Settings, AFileOutsideTheTableIsInvalidAndTakesNoLock) {
    kernel().run_process("direct", [] {
        char page[VXK_PAGE_SIZE] = {};
        vxk_mutex_lock(&vornalux::mcuMutex); // a handler that took the lock would fail the test
        EXPECT_EQ(vornalux::MCU_show(vornalux::pLedDevice, &vornalux::devAttrLedStatus, page),
                  -VXK_EINVAL);
        EXPECT_EQ(vornalux::MCU_store(vornalux::pMcuDevice, &vornalux::devAttrLedStatus, "1", 1),
                  -VXK_EINVAL);
        EXPECT_EQ(vornalux::MCU_store(vornalux::pWatchdogDevice, &vornalux::devAttrWatchdogTimeout,
                                      "", 0),
                  -VXK_EINVAL);
        vxk_mutex_unlock(&vornalux::mcuMutex);
    });
}

TEST_F(Settings, TheFirmwareVersionCannotBeWrittenEvenByAStrayCall) {
    // Its 9-byte command would not fit the write template.
    EXPECT_EQ(vornalux::MCU_store(vornalux::pMcuDevice, &vornalux::devAttrMcuFwVersion, "1", 1),
              -VXK_EINVAL);
}

TEST(SettingsText, UpperCasesOnlyTheAsciiLetters) {
    for (int c = -128; c < 128; ++c) {
        const char byte = static_cast<char>(c);
        const char expected = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : byte;
        ASSERT_EQ(vornalux::toUpper(byte), expected) << c;
    }
}

class SettingsOldFirmware : public vxtest::DriverTest {};

TEST_F(SettingsOldFirmware, FirmwareVersionIsSixBytesWhenFwVerMajIsThree) {
    config.board_model = 4;
    board = std::make_unique<vxsim::Board>(config);
    board->mcu()->identity().config.fw_major = 3;
    board->mcu()->identity().config.fw_minor = 5;
    init_result = kernel().insmod(vornalux_module, {});
    ASSERT_EQ(kernel().last_probe_result(), 0);
    EXPECT_EQ(read_text("mcu/fw_version"), "3.5\n");
}

// A model 4 board whose firmware is 4.x answers with 9 bytes, while the driver waits for 6.
// With the answer late by 290 ms, attempt one hears nothing and attempt two hears exactly the
// last six bytes of attempt one's answer, "4.02.4": the right count, but not a reply.
TEST_F(SettingsOldFirmware, TheTailOfAnOverLongAnswerIsNotShownAsTheVersion) {
    config.board_model = 4;
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(vornalux::fwVerMaj, 3);
    EXPECT_EQ(read_text("mcu/fw_version"), "error -5") << "nine bytes never count as six";
    board->mcu()->faults().late_by = 290 * kMillisecond;
    EXPECT_EQ(read_text("mcu/fw_version"), "error -5");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(vornalux::softUartRxBuff)), "4.02.4")
        << "the tail of an earlier answer was what came in";
}

} // namespace
