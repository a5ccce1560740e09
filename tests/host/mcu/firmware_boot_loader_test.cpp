// The simulated boot loader on its own: commands fed to it as the MCU's framer would.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "sim/board/boot_loader.h"

namespace {

using vxsim::BlockCommand;
using vxsim::BlockReplyFault;
using vxsim::BootLoader;
using Bytes = std::vector<uint8_t>;

Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// A packet built here from the layout, with its checksum summed here as well.
Bytes block_packet(char operation, int address, const Bytes &data) {
    Bytes p(72);
    const uint8_t header[] = {'X',
                              'B',
                              static_cast<uint8_t>(operation),
                              static_cast<uint8_t>(address >> 8),
                              static_cast<uint8_t>(address & 0xFF),
                              64};
    std::copy(std::begin(header), std::end(header), p.begin());
    std::copy(data.begin(), data.end(), p.begin() + 6);
    unsigned sum = std::accumulate(p.begin(), p.begin() + 70, 0u);
    p[70] = static_cast<uint8_t>((0xFFFF - sum) >> 8);
    p[71] = static_cast<uint8_t>((0xFFFF - sum) & 0xFF);
    return p;
}

Bytes read_command(int address) {
    return {'X', 'B', 'R', static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF),
            64};
}

Bytes pattern(uint8_t start) {
    Bytes data(64);
    std::iota(data.begin(), data.end(), start);
    return data;
}

std::optional<Bytes> send(BootLoader &bl, const Bytes &command) {
    return bl.handle(command);
}

TEST(BootLoaderSim, TellsCommandLengthsFromTheThirdLetterAndLeavesOtherCommands) {
    BootLoader bl;
    EXPECT_EQ(bl.command_length(text("X")), 0);
    EXPECT_EQ(bl.command_length(text("XB")), 0);
    EXPECT_EQ(bl.command_length(text("XBO")), 5);
    EXPECT_EQ(bl.command_length(text("XBW")), 72);
    EXPECT_EQ(bl.command_length(text("XBR")), 6);
    EXPECT_EQ(bl.command_length(text("XW")), -1);
    EXPECT_EQ(bl.command_length(text("XFW?")), -1);
    EXPECT_EQ(bl.command_length(text("XBQ")), -1);
}

TEST(BootLoaderSim, AnswersBootWithOkThenWithAlreadyIn) {
    BootLoader bl;
    EXPECT_FALSE(bl.running());
    EXPECT_EQ(send(bl, text("XBOOT")), text("XBOOTOK"));
    EXPECT_TRUE(bl.running());
    EXPECT_EQ(send(bl, text("XBOOT")), text("XBOOTIN"));
}

TEST(BootLoaderSim, IgnoresBlockCommandsUntilStarted) {
    BootLoader bl;
    EXPECT_EQ(send(bl, block_packet('W', 0x600, pattern(0))), std::nullopt);
    EXPECT_EQ(send(bl, read_command(0x600)), std::nullopt);
    EXPECT_TRUE(bl.accesses().empty());
}

TEST(BootLoaderSim, WritesABlockAndReadsItBackInTheWriteLayout) {
    BootLoader bl;
    send(bl, text("XBOOT"));
    EXPECT_EQ(send(bl, block_packet('W', 0x640, pattern(7))), text("XBWOK"));
    EXPECT_EQ(Bytes(bl.flash().begin() + 0x640, bl.flash().begin() + 0x680), pattern(7));
    EXPECT_EQ(send(bl, read_command(0x640)), block_packet('R', 0x640, pattern(7)));
}

TEST(BootLoaderSim, RefusesAPacketWithABadChecksumOrOutsideItsFlash) {
    BootLoader bl;
    send(bl, text("XBOOT"));
    Bytes before = bl.flash();
    Bytes bad = block_packet('W', 0x640, pattern(7));
    bad[71] ^= 1;
    EXPECT_EQ(send(bl, bad), text("XBWER"));
    EXPECT_EQ(send(bl, block_packet('W', BootLoader::kFlashSize, pattern(7))), text("XBWER"));
    EXPECT_EQ(send(bl, block_packet('W', 0x641, pattern(7))), text("XBWER"));
    EXPECT_EQ(send(bl, read_command(BootLoader::kFlashSize)), text("XBRER"));
    EXPECT_EQ(bl.flash(), before);
    EXPECT_EQ(bl.rejected_packets(), 4);
}

TEST(BootLoaderSim, FirmwareIsValidWhileItsHeadBlockIsNotErased) {
    BootLoader bl;
    send(bl, text("XBOOT"));
    EXPECT_TRUE(bl.fw_valid());
    send(bl, block_packet('W', 0x5C0, Bytes(64, 0xFF)));
    EXPECT_FALSE(bl.fw_valid());
    Bytes one_byte_written(64, 0xFF);
    one_byte_written[63] = 0xFE;
    send(bl, block_packet('W', 0x5C0, one_byte_written));
    EXPECT_TRUE(bl.fw_valid());
}

TEST(BootLoaderSim, CorruptedReadBackDiffersInOneDataByteWithAMatchingChecksum) {
    vxsim::BootLoaderOptions options;
    options.corrupt_read_block = 0x680;
    BootLoader bl(options, 3);
    send(bl, text("XBOOT"));
    send(bl, block_packet('W', 0x680, pattern(1)));
    Bytes right = block_packet('R', 0x680, pattern(1));
    Bytes got = *send(bl, read_command(0x680));
    ASSERT_EQ(got.size(), 72u);
    int differing = 0;
    for (int i = 6; i < 70; ++i)
        differing += got[i] != right[i];
    EXPECT_EQ(differing, 1);
    unsigned sum = std::accumulate(got.begin(), got.begin() + 70, 0u);
    EXPECT_EQ(got[70] * 256 + got[71], static_cast<int>(0xFFFF - sum));
    EXPECT_EQ(Bytes(bl.flash().begin() + 0x680, bl.flash().begin() + 0x6C0), pattern(1));
    EXPECT_EQ(send(bl, read_command(0x6C0))->size(), 72u); // other blocks read back intact
}

struct ReplyFaultCase {
    BlockReplyFault fault;
    BlockCommand command;
    std::optional<size_t> reply_size;
    bool begins_right;
};

TEST(BootLoaderSim, ReplyFaultsHitOnlyTheirBlockAndCommandAfterTheSkipForTheGivenTimes) {
    const ReplyFaultCase cases[] = {
        {BlockReplyFault::kMissing, BlockCommand::kWrite, std::nullopt, false},
        {BlockReplyFault::kWrongText, BlockCommand::kWrite, 5, false},
        {BlockReplyFault::kOneShort, BlockCommand::kRead, 71, true},
        {BlockReplyFault::kOneLong, BlockCommand::kRead, 73, true},
    };
    for (const ReplyFaultCase &c : cases) {
        vxsim::BootLoaderOptions options;
        options.fault_block = 0x600;
        options.fault_command = c.command;
        options.fault = c.fault;
        options.fault_skip = 1;
        options.fault_times = 2;
        BootLoader bl(options);
        send(bl, text("XBOOT"));
        auto faulty = [&] {
            return c.command == BlockCommand::kWrite ? block_packet('W', 0x600, pattern(0))
                                                     : read_command(0x600);
        };
        EXPECT_EQ(send(bl, block_packet('W', 0x640, pattern(0))), text("XBWOK"));
        EXPECT_EQ(send(bl, read_command(0x640))->size(), 72u);
        ASSERT_TRUE(send(bl, faulty()).has_value()); // skipped
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::optional<Bytes> reply = send(bl, faulty());
            ASSERT_EQ(reply.has_value(), c.reply_size.has_value());
            if (!reply)
                continue;
            EXPECT_EQ(reply->size(), *c.reply_size);
            EXPECT_EQ(reply->at(2) == (c.command == BlockCommand::kWrite ? 'W' : 'R'),
                      c.begins_right);
        }
        std::optional<Bytes> third = send(bl, faulty());
        ASSERT_TRUE(third.has_value());
        EXPECT_EQ(third->size(), c.command == BlockCommand::kWrite ? 5u : 72u);
    }
}

TEST(BootLoaderSim, ABootLoaderThatNeverAnswersStaysSilent) {
    BootLoader bl;
    bl.options.never_answers = true;
    EXPECT_EQ(send(bl, text("XBOOT")), std::nullopt);
    EXPECT_EQ(send(bl, read_command(0x600)), std::nullopt);
}

TEST(BootLoaderSim, BootReplyCanBeReplacedOrWithheld) {
    BootLoader replaced;
    replaced.options.boot_reply = text("XBOOTNO");
    EXPECT_EQ(send(replaced, text("XBOOT")), text("XBOOTNO"));
    BootLoader withheld;
    withheld.options.boot_reply = Bytes{};
    EXPECT_EQ(send(withheld, text("XBOOT")), std::nullopt);
}

} // namespace
