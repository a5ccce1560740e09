// sec_elem/serial_num on a model-7 board, read through the file as a user reads it.
#include <gtest/gtest.h>

#include <optional>

#include "sim/board/sim_atecc.h"
#include "tests/host/support/driver_fixture.h"

namespace {

using vxsim::I2cTransfer;
using vxsim::SimAtecc;
using vxsim::SimAteccFaults;

constexpr const char *kSerialFile = "sec_elem/serial_num";
constexpr long kENODEV = -19;
constexpr int kAttempts = 10;

class SerialNumber : public vxtest::DriverTest {
  protected:
    void SetUp() override { config.board_model = 7; }
    void load7() { ASSERT_EQ(load({"model_num=7"}), 0); }
    SimAtecc &atecc() { return *board->atecc(); }
    size_t transfers() const { return vxsim::Kernel::instance().i2c_log().size(); }
    // A second client the board itself does not declare.
    void declare(SimAtecc &device, int address, std::string compatible, std::string id) {
        kernel().i2c_declare({std::move(compatible), std::move(id), address, &device});
    }
};

TEST_F(SerialNumber, ShowsNineUpperCaseFieldsWithLeadingZerosAndCachesThem) {
    load7();
    atecc().serial = {0x00, 0x0A, 0xBC, 0x01, 0xFF, 0x09, 0x10, 0xDE, 0x7F};
    vxsim::Nanoseconds start = kernel().now();
    vxsim::SysfsResult first = read(kSerialFile);
    EXPECT_EQ(first.rc, 27);
    EXPECT_EQ(first.data, "00 0A BC 01 FF 09 10 DE 7F\n");
    EXPECT_GE(kernel().now() - start, 2 * vxsim::kMillisecond);

    // Wake-up, command, answer, all at the board's address.
    const std::vector<I2cTransfer> &log = kernel().i2c_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(!log[0].read && log[0].count == 1);
    EXPECT_TRUE(!log[1].read && log[1].count == 8 && log[1].result == 8);
    EXPECT_TRUE(log[2].read && log[2].count == 35 && log[2].result == 35);
    for (const I2cTransfer &t : log)
        EXPECT_EQ(t.address, 0x60);
    EXPECT_EQ(atecc().commands_accepted(), 1);

    // The device changing afterwards shows the number is not read again.
    atecc().serial = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    vxsim::SysfsResult second = read(kSerialFile);
    EXPECT_EQ(second.rc, 27);
    EXPECT_EQ(second.data, first.data);
    EXPECT_EQ(transfers(), 3u);
    EXPECT_EQ(kernel().resources().i2c_drivers, 0);
}

// Each failed attempt sleeps 1 ms after the wake-up, 1 ms after the command when that is
// taken, and 10 ms before the next attempt.
constexpr int kCommandRefusedMs = 1 + 10;
constexpr int kAnswerRefusedMs = 1 + 1 + 10;

struct FaultCase {
    const char *name;
    SimAteccFaults faults;
    int min_attempt_ms;
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

class SerialNumberFault : public SerialNumber, public ::testing::WithParamInterface<FaultCase> {};

// Ten refused attempts, each with its sleeps, then -ENODEV without a word in the log; nothing
// is kept, so the next read tries ten times again.
TEST_P(SerialNumberFault, TenFailedAttemptsGiveNoDeviceAndNothingIsCached) {
    load7();
    atecc().faults = GetParam().faults;
    for (int readNumber = 1; readNumber <= 2; ++readNumber) {
        SCOPED_TRACE("read " + std::to_string(readNumber));
        vxsim::Nanoseconds start = kernel().now();
        size_t logLines = kernel().log().size();
        EXPECT_EQ(read(kSerialFile).rc, kENODEV);
        EXPECT_EQ(kernel().log().size(), logLines) << "a failed read logs nothing";
        EXPECT_GE(kernel().now() - start,
                  kAttempts * GetParam().min_attempt_ms * vxsim::kMillisecond);
        EXPECT_EQ(atecc().wake_count(), kAttempts * readNumber);
        EXPECT_EQ(kernel().resources().i2c_drivers, 0);
    }
}

SimAteccFaults with(void (*set)(SimAteccFaults &)) {
    SimAteccFaults f;
    set(f);
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SerialNumberFault,
    ::testing::Values(
        FaultCase{"CrcHighByteFirst", with([](SimAteccFaults &f) { f.swap_crc = true; }),
                  kAnswerRefusedMs},
        FaultCase{"CrcLowByteWrong", with([](SimAteccFaults &f) { f.crc_error = 0x0001; }),
                  kAnswerRefusedMs},
        FaultCase{"CrcHighByteWrong", with([](SimAteccFaults &f) { f.crc_error = 0x0100; }),
                  kAnswerRefusedMs},
        FaultCase{"NoAcknowledge", with([](SimAteccFaults &f) { f.no_acknowledge = true; }),
                  kCommandRefusedMs},
        FaultCase{"ShortAnswer", with([](SimAteccFaults &f) { f.short_read_by = 1; }),
                  kAnswerRefusedMs},
        FaultCase{"ShortCommand", with([](SimAteccFaults &f) { f.short_write_by = 1; }),
                  kCommandRefusedMs}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

// The swapped case only means something when the two CRC bytes differ.
TEST_F(SerialNumber, DefaultAnswerCrcBytesDifferSoASwapIsVisible) {
    load7();
    std::array<uint8_t, 33> covered{};
    covered[0] = 35;
    std::array<uint8_t, 32> block = atecc().config_block();
    std::copy(block.begin(), block.end(), covered.begin() + 1);
    uint16_t crc = vxsim::atecc_crc16(covered.data(), covered.size());
    EXPECT_NE(crc & 0xFF, crc >> 8);
}

TEST_F(SerialNumber, CountByteOtherThanLengthIsAcceptedWhenCrcMatches) {
    load7();
    atecc().faults.count_byte = 0x20;
    atecc().serial = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18, 0x29};
    vxsim::SysfsResult r = read(kSerialFile);
    EXPECT_EQ(r.rc, 27);
    EXPECT_EQ(r.data, "A1 B2 C3 D4 E5 F6 07 18 29\n");
}

// A device that is late (powering up, say) is missed by one read and found by the next.
TEST_F(SerialNumber, DeviceAnsweringLaterIsPickedUpByALaterRead) {
    load7();
    atecc().faults.answer_from_attempt = kAttempts + 4;
    atecc().serial = {0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA5};
    EXPECT_EQ(read(kSerialFile).rc, kENODEV);
    vxsim::SysfsResult r = read(kSerialFile);
    EXPECT_EQ(r.rc, 27);
    EXPECT_EQ(r.data, "5A 00 00 00 00 00 00 00 A5\n");
    EXPECT_EQ(atecc().wake_count(), kAttempts + 4);
    EXPECT_EQ(atecc().commands_accepted(), 1);
}

TEST_F(SerialNumber, WithoutMatchingDeviceEveryReadGivesNoDevice) {
    config.with_atecc = false;
    load7();
    SimAtecc stranger; // on the bus, but declared as something else
    declare(stranger, 0x50, "zentrovia,eeprom", "eeprom");
    for (int readNumber = 1; readNumber <= 3; ++readNumber) {
        EXPECT_EQ(read(kSerialFile).rc, kENODEV);
        EXPECT_EQ(kernel().i2c_registrations(), readNumber) << "each read registers again";
        EXPECT_EQ(kernel().resources().i2c_drivers, 0) << "and removes the driver again";
    }
    EXPECT_EQ(transfers(), 0u);
    EXPECT_TRUE(kernel().violations().empty());
}

// A registration the kernel refused probed nothing: the read reports no device and does not
// remove a driver that was never registered (TearDown checks for that misuse). Nothing is
// kept either, so the next read, once the kernel has memory again, finds the device.
TEST_F(SerialNumber, RefusedRegistrationGivesNoDeviceWithoutRemovingTheDriver) {
    load7();
    atecc().serial = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90};
    kernel().faults.i2c_register = true;
    EXPECT_EQ(read(kSerialFile).rc, kENODEV);
    EXPECT_EQ(kernel().i2c_registrations(), 0);
    EXPECT_EQ(transfers(), 0u);
    EXPECT_TRUE(kernel().violations().empty());

    kernel().faults.i2c_register = false;
    EXPECT_EQ(read_text(kSerialFile), "10 20 30 40 50 60 70 80 90\n");
    EXPECT_EQ(kernel().i2c_registrations(), 1);
}

// A declared device that is absent from the bus: each read registers, probes it ten times
// and removes the driver again.
TEST_F(SerialNumber, DeclaredButAbsentDeviceIsProbedAgainAtEveryRead) {
    config.with_atecc = false;
    load7();
    kernel().i2c_declare({"zentrovia,atecc", "", 0x60, nullptr});
    for (size_t readNumber = 1; readNumber <= 3; ++readNumber) {
        EXPECT_EQ(read(kSerialFile).rc, kENODEV);
        EXPECT_EQ(transfers(), readNumber * kAttempts * 2); // wake-up and command per attempt
        EXPECT_EQ(kernel().resources().i2c_drivers, 0);
    }
}

TEST_F(SerialNumber, DeviceDeclaredByIdAloneIsFound) {
    config.with_atecc = false;
    load7();
    SimAtecc device;
    device.serial = {0xC0, 0xFF, 0xEE, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    declare(device, 0x35, "", "atecc");
    vxsim::SysfsResult r = read(kSerialFile);
    EXPECT_EQ(r.rc, 27);
    EXPECT_EQ(r.data, "C0 FF EE 00 01 02 03 04 05\n");
}

// Each successful probe overwrites the number: the device probed last is the one shown.
TEST_F(SerialNumber, WithTwoMatchingDevicesTheLastProbedWins) {
    load7();
    atecc().serial = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
    SimAtecc second;
    second.serial = {0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02};
    declare(second, 0x61, "", "atecc");
    vxsim::SysfsResult r = read(kSerialFile);
    EXPECT_EQ(atecc().commands_accepted(), 1);
    EXPECT_EQ(second.commands_accepted(), 1);
    ASSERT_FALSE(kernel().i2c_log().empty());
    int lastAddress = kernel().i2c_log().back().address;
    EXPECT_EQ(r.data, lastAddress == 0x61 ? "02 02 02 02 02 02 02 02 02\n"
                                          : "01 01 01 01 01 01 01 01 01\n");
    EXPECT_EQ(lastAddress, 0x61) << "clients are probed in declaration order";
}

} // namespace
