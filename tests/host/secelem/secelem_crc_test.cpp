// The secure element's CRC-16 and packet layout, checked against a third-party CRC library
// and against the simulated device's own computation.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "driver/secelem/atecc.h"
#include "driver/secelem/atecc_protocol.h"
#include "sim/board/sim_atecc.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string to_hex(const Bytes &bytes) {
    std::string hex;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof(pair), "%02x", b);
        hex += pair;
    }
    return hex;
}

// Debian's crcmod, run as a separate program. With the 17-bit polynomial 0x18005 and
// rev=True it runs a reflected register, which gives the device's CRC bit-reversed over 16
// bits: the device shifts left while feeding bits least significant first and never
// reflects its result. The reversal is undone here, so the oracle shares no code with us.
std::vector<uint16_t> crcmod_crcs(const std::vector<Bytes> &inputs) {
    std::string script = "import crcmod,sys\n"
                         "f=crcmod.mkCrcFun(0x18005,rev=True,initCrc=0,xorOut=0)\n"
                         "for h in sys.argv[1:]:\n"
                         " v=f(bytes.fromhex(h[1:]))\n"
                         " print(int(format(v,'016b')[::-1],2))\n";
    std::string command = "/usr/bin/python3 -c \"" + script + "\"";
    for (const Bytes &b : inputs)
        command += " x" + to_hex(b); // a prefix keeps an empty input an argument
    std::vector<uint16_t> crcs;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return crcs;
    unsigned value = 0;
    while (std::fscanf(pipe, "%u", &value) == 1)
        crcs.push_back(static_cast<uint16_t>(value));
    pclose(pipe);
    return crcs;
}

std::vector<Bytes> varied_inputs() {
    std::vector<Bytes> inputs = {{},     {0x00}, {0x01},
                                 {0x80}, {0xFF}, {0x07, 0x02, 0x80, 0x00, 0x00}};
    std::mt19937 random(20240611);
    for (size_t length : {2u, 7u, 33u, 33u, 33u, 64u}) {
        Bytes b(length);
        for (uint8_t &x : b)
            x = static_cast<uint8_t>(random());
        inputs.push_back(b);
    }
    return inputs;
}

TEST(AteccCrc, ReadCommandChecksToAd09) {
    const uint8_t command[] = {0x07, 0x02, 0x80, 0x00, 0x00};
    EXPECT_EQ(vornalux::ateccCrc16(command, sizeof(command)), 0xAD09);
}

TEST(AteccCrc, ReadCommandTableCarriesItsOwnCrcLowByteFirst) {
    using namespace vornalux::atecc;
    uint16_t crc = vornalux::ateccCrc16(kReadConfigBlock0 + kCommandCrcFirst, kCommandCrcLength);
    EXPECT_EQ(kReadConfigBlock0[kCommandCrcIndex], crc & 0xFF);
    EXPECT_EQ(kReadConfigBlock0[kCommandCrcIndex + 1], crc >> 8);
}

TEST(AteccCrc, DriverAndSimulatedDeviceAgreeWithCrcmod) {
    std::vector<Bytes> inputs = varied_inputs();
    std::vector<uint16_t> expected = crcmod_crcs(inputs);
    ASSERT_EQ(expected.size(), inputs.size()) << "python3 with crcmod did not answer";
    ASSERT_EQ(expected[5], 0xAD09);
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input " + to_hex(inputs[i]));
        EXPECT_EQ(vornalux::ateccCrc16(inputs[i].data(), inputs[i].size()), expected[i]);
        EXPECT_EQ(vxsim::atecc_crc16(inputs[i].data(), inputs[i].size()), expected[i]);
    }
}

// The device's answer, read as the driver reads it, carries the CRC crcmod computes.
TEST(AteccCrc, SimulatedAnswerCarriesCrcmodCrcLowByteFirst) {
    vxsim::SimAtecc device;
    device.serial = {0x01, 0x23, 0xA7, 0x5E, 0x00, 0x0F, 0x9C, 0x44, 0xEE};
    uint8_t wake = 0x00;
    uint8_t command[8] = {0x03, 0x07, 0x02, 0x80, 0x00, 0x00, 0x09, 0xAD};
    Bytes answer(35);
    ASSERT_EQ(device.write(&wake, 1), 1);
    ASSERT_EQ(device.write(command, 8), 8);
    ASSERT_EQ(device.read(answer.data(), 35), 35);
    EXPECT_EQ(answer[0], 35);
    std::vector<uint16_t> expected = crcmod_crcs({Bytes(answer.begin(), answer.begin() + 33)});
    ASSERT_EQ(expected.size(), 1u) << "python3 with crcmod did not answer";
    EXPECT_EQ(answer[33], expected[0] & 0xFF);
    EXPECT_EQ(answer[34], expected[0] >> 8);
    EXPECT_EQ(Bytes(answer.begin() + 1, answer.begin() + 5), Bytes({0x01, 0x23, 0xA7, 0x5E}));
    EXPECT_EQ(Bytes(answer.begin() + 9, answer.begin() + 14),
              Bytes({0x00, 0x0F, 0x9C, 0x44, 0xEE}));
}

// The simulated device refuses what a real one would: a command before the wake-up, a
// corrupted command. A refused command gets the short status packet, never the data.
TEST(SimAtecc, AnswersOnlyAWellFormedReadAfterWakeUp) {
    struct Case {
        const char *name;
        bool wake;
        uint8_t command[8];
        int write_result;
        int first_byte; // of the answer, -1 when the read is not acknowledged
    };
    const Case cases[] = {
        {"good", true, {0x03, 0x07, 0x02, 0x80, 0x00, 0x00, 0x09, 0xAD}, 8, 35},
        {"no wake-up", false, {0x03, 0x07, 0x02, 0x80, 0x00, 0x00, 0x09, 0xAD}, -6, -1},
        {"crc swapped", true, {0x03, 0x07, 0x02, 0x80, 0x00, 0x00, 0xAD, 0x09}, 8, 4},
        {"other opcode", true, {0x03, 0x07, 0x03, 0x80, 0x00, 0x00, 0x09, 0xAD}, 8, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vxsim::SimAtecc device;
        uint8_t wake = 0x00;
        uint8_t command[8];
        std::copy(std::begin(c.command), std::end(c.command), command);
        if (c.wake)
            device.write(&wake, 1);
        EXPECT_EQ(device.write(command, 8), c.write_result);
        uint8_t answer[35] = {};
        int got = device.read(answer, 35);
        if (c.first_byte < 0) {
            EXPECT_LT(got, 0);
        } else {
            EXPECT_EQ(got, 35);
            EXPECT_EQ(answer[0], c.first_byte);
        }
    }
}

TEST(SimAtecc, ParsesEighteenHexDigitsOfEitherCase) {
    using Serial = std::array<uint8_t, 9>;
    EXPECT_EQ(vxsim::parse_atecc_serial("0123abcdEF00ff10ee"),
              (Serial{0x01, 0x23, 0xAB, 0xCD, 0xEF, 0x00, 0xFF, 0x10, 0xEE}));
    for (const char *bad : {"", "0123abcdef00ff10e", "0123abcdef00ff10ee0", "0123abcdef00ff10eg",
                            "01 23 ab cd ef 00 ff 10 ee", "+123abcdef00ff10ee"})
        EXPECT_FALSE(vxsim::parse_atecc_serial(bad).has_value()) << bad;
}

} // namespace
