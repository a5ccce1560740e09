// Taking in Intel HEX files through mcu/fw_install: line assembly across write calls, the
// record rules, and the image the MCU's flash ends up with.
#include "tests/host/mcu/firmware_fixture.h"

#include "driver/mcu/firmware.h"

namespace {

using fwtest::Bytes;
using fwtest::FirmwareTest;
using fwtest::flash_after_run;
using fwtest::hex_record;
using fwtest::intel_hex;
using fwtest::make_image;

constexpr long kEinval = -22;
const std::string kStart = ":020000040000FA\n";
const std::string kEnd = ":00000001FF\n";

std::string without_end(const std::string &hex) {
    EXPECT_EQ(hex.substr(hex.size() - kEnd.size()), kEnd);
    return hex.substr(0, hex.size() - kEnd.size());
}

class FirmwareIntake : public FirmwareTest {
  protected:
    // Installs through the file and checks the flash against the image.
    void expect_installs(const std::string &text, const Bytes &image) {
        Bytes before = boot_loader().flash();
        vxsim::SysfsResult r = write_all(text);
        ASSERT_EQ(r.rc, static_cast<long>(text.size()));
        EXPECT_EQ(boot_loader().flash(), flash_after_run(before, image));
        EXPECT_TRUE(boot_loader().fw_valid());
    }
    // Messages logged since `from`, equal to text.
    int logged_since(size_t from, std::string_view text) const {
        int n = 0;
        for (size_t i = from; i < kernel_log().size(); ++i)
            n += kernel_log()[i].text == text;
        return n;
    }
};

TEST_F(FirmwareIntake, SrecCatFileInstallsWithEachLineEnd) {
    uint32_t seed = 10;
    for (const char *end : {"\n", "\r\n", "\r"}) {
        Bytes image = make_image(1536 + 3 * 64 + 17, fwtest::kModel, seed++);
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        expect_installs(fwtest::with_line_ends(intel_hex(image), end), image);
    }
}

TEST_F(FirmwareIntake, FileCutIntoPiecesOfRandomSizesInstallsTheSameImage) {
    Bytes image = make_image(1536 + 2 * 64 + 40, fwtest::kModel, 3);
    std::string hex = fwtest::with_line_ends(intel_hex(image), "\r\n");
    for (uint32_t seed : {1u, 2u}) {
        // Pieces of 1 character spread lines over many calls and cut right after ':'.
        std::vector<std::string> pieces = fwtest::random_pieces(hex, seed, seed == 1 ? 4 : 90);
        Bytes before = boot_loader().flash();
        std::vector<long> results = write_pieces(pieces);
        ASSERT_EQ(results.size(), pieces.size());
        for (size_t i = 0; i < pieces.size(); ++i)
            ASSERT_EQ(results[i], static_cast<long>(pieces[i].size())) << "piece " << i;
        EXPECT_EQ(boot_loader().flash(), flash_after_run(before, image));
    }
}

TEST_F(FirmwareIntake, EveryCharacterInItsOwnCallInstalls) {
    Bytes image = make_image(1600, fwtest::kModel, 4);
    std::string hex = intel_hex(image);
    std::vector<std::string> pieces = {hex.substr(0, 15)};
    for (size_t i = 15; i < hex.size(); ++i)
        pieces.push_back(hex.substr(i, 1));
    std::vector<long> results = write_pieces(pieces);
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), static_cast<long>(pieces.size() - 1));
    EXPECT_EQ(boot_loader().flash(), flash_after_run(factory_flash, image));
}

TEST_F(FirmwareIntake, ForeignTextAndOtherRecordTypesAreSkipped) {
    Bytes image = make_image(1700, fwtest::kModel, 5);
    std::string hex = without_end(intel_hex(image));
    size_t cut = hex.find('\n', hex.size() / 2) + 1;
    std::string text = hex.substr(0, cut) + "# built by hand\n  \n" +
                       hex_record(3, 0, {1, 2, 3, 4}) + "\n" + hex.substr(cut) +
                       hex_record(5, 0, {0, 0, 0x06, 0}) + "\n" + kEnd;
    size_t from = kernel_log().size();
    expect_installs(text, image);
    EXPECT_EQ(logged_since(from, "vornalux: ignored record type 3"), 1);
    EXPECT_EQ(logged_since(from, "vornalux: ignored record type 5"), 1);
}

struct BadRecord {
    const char *name;
    std::string line;
    std::string message;
    int times;
};

TEST_F(FirmwareIntake, BadRecordsAreRefusedWithTheirMessage) {
    std::string data32(64, 'A');
    const BadRecord cases[] = {
        {"colon then line end", ":", "vornalux: invalid hex file - reached end of line", 4},
        {"two non-hex header pairs", ":1G00Z0000F",
         "vornalux: invalid hex file - illegal character", 2},
        {"non-hex data pair", ":020000001X00EE", "vornalux: invalid hex file - illegal character",
         1},
        {"data pair missing", ":0200000011", "vornalux: invalid hex file - reached end of line", 1},
        {"end record without checksum", ":00000001",
         "vornalux: invalid hex file - reached end of line", 1},
        {"checksum off by one", ":00000001FE", "vornalux: invalid hex file - checksum error", 1},
        {"33 data bytes announced in a line that fits", ":21000000" + data32 + "00",
         "vornalux: invalid hex file - record too long", 1},
        {"line text of 76 characters", hex_record(0, 0x600, Bytes(32, 0xAA)) + "\r\r",
         "vornalux: invalid hex file - line too long", 1},
        {"segment address with 1 byte", hex_record(2, 0, {0x10}),
         "vornalux: invalid hex file - bad address record", 1},
        {"linear address with 3 bytes", hex_record(4, 0, {0, 1, 0}),
         "vornalux: invalid hex file - bad address record", 1},
        {"linear address with 0 bytes", hex_record(4, 0, {}),
         "vornalux: invalid hex file - bad address record", 1},
    };
    for (const BadRecord &c : cases) {
        SCOPED_TRACE(c.name);
        size_t from = kernel_log().size();
        std::string text = kStart + c.line + "\n" + kEnd;
        EXPECT_EQ(write_all(text).rc, kEinval);
        EXPECT_EQ(logged_since(from, c.message), c.times);
        EXPECT_EQ(logged_since(from, "vornalux: invalid hex file - checksum error"),
                  c.message.ends_with("checksum error") ? 1 : 0);
        EXPECT_EQ(logged_since(from, "vornalux: enabling boot loader..."), 0);
    }
    EXPECT_TRUE(boot_loader().accesses().empty());
    EXPECT_EQ(boot_loader().boot_requests(), 0);
}

TEST_F(FirmwareIntake, RecordsBeforeABadOneStayInTheImage) {
    Bytes image = make_image(1650, fwtest::kModel, 6);
    std::string text = without_end(intel_hex(image)) + ":0100000000FE\n" + "junk after it\n";
    ASSERT_EQ(write_all(text).rc, kEinval);
    EXPECT_TRUE(logged("vornalux: invalid hex file - checksum error"));
    // No line is left pending: the next call starts with a fresh line.
    ASSERT_EQ(write_all(kEnd).rc, static_cast<long>(kEnd.size()));
    EXPECT_EQ(boot_loader().flash(), flash_after_run(factory_flash, image));
}

TEST_F(FirmwareIntake, ExtendedAddressesHoldForTheRestOfTheirCallOnly) {
    Bytes image = make_image(1599, fwtest::kModel, 7);
    Bytes moved = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    Bytes plain = {0xB0, 0xB1, 0xB2, 0xB3};
    // 0x0010 x 16 moves 0x500 to 0x600; the linear address 0 afterwards moves nothing.
    std::string first = without_end(intel_hex(image)) + hex_record(2, 0, {0x00, 0x10}) + "\n" +
                        hex_record(0, 0x500, moved) + "\n";
    std::string second = hex_record(0, 0x610, plain) + "\n" + kEnd;
    ASSERT_EQ(write_all(first).rc, static_cast<long>(first.size()));
    ASSERT_EQ(write_all(second).rc, static_cast<long>(second.size()));
    Bytes expected = image;
    std::copy(moved.begin(), moved.end(), expected.begin() + 0x600);
    std::copy(plain.begin(), plain.end(), expected.begin() + 0x610);
    EXPECT_EQ(boot_loader().flash(), flash_after_run(factory_flash, expected));
}

TEST_F(FirmwareIntake, RecordsAtTwoToThe31AndBeyondAreSkipped) {
    Bytes image = make_image(1640, fwtest::kModel, 8);
    // With 32-bit addresses these records would land at -2^31 + 0x600 and at -16.
    std::string text = without_end(intel_hex(image)) + hex_record(4, 0, {0x80, 0x00}) + "\n" +
                       hex_record(0, 0x0600, Bytes(16, 0x11)) + "\n" +
                       hex_record(4, 0, {0xFF, 0xFF}) + "\n" +
                       hex_record(0, 0xFFF0, Bytes(16, 0x22)) + "\n" + kEnd;
    expect_installs(text, image);
}

TEST_F(FirmwareIntake, ALinearAddressOfOneOrTwoMovesRecordsPastTheImage) {
    // 0x0001 and 0x0002 stand for 65536 and 131072: records at 0x600 land far beyond the
    // 16000 bytes (with 4096 per step they would land at 5632 and 9728, inside it).
    for (uint8_t upper : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(upper));
        Bytes image = make_image(1640, fwtest::kModel, 11);
        std::string text = without_end(intel_hex(image)) + hex_record(4, 0, {0x00, upper}) + "\n" +
                           hex_record(0, 0x0600, Bytes(16, 0x33)) + "\n" + kEnd;
        expect_installs(text, image);
    }
}

TEST_F(FirmwareIntake, OnlyAnExactStartLineAtTheStartOfACallResetsTheImage) {
    Bytes a = make_image(1700, fwtest::kModel, 9);
    expect_installs(intel_hex(a), a);
    // A lower-case start line, and a first call shorter than the start line, merge into the
    // image left from before; the end record also raises the highest index by one block.
    Bytes x(16, 0x5A);
    std::string lower = ":020000040000fa\n" + hex_record(0, 0x600, x) + "\n" + kEnd;
    Bytes merged = a;
    std::copy(x.begin(), x.end(), merged.begin() + 0x600);
    merged.resize(1700 + 64 + 1, 0xFF);
    Bytes before = boot_loader().flash();
    ASSERT_EQ(write_all(lower).rc, static_cast<long>(lower.size()));
    EXPECT_EQ(boot_loader().flash(), flash_after_run(before, merged));

    std::string split = kStart + hex_record(0, 0x608, x) + "\n" + kEnd;
    std::copy(x.begin(), x.end(), merged.begin() + 0x608);
    merged.resize(1700 + 128 + 1, 0xFF);
    before = boot_loader().flash();
    std::vector<long> results = write_pieces({split.substr(0, 9), split.substr(9)});
    ASSERT_EQ(results.back(), static_cast<long>(split.size() - 9));
    EXPECT_EQ(boot_loader().flash(), flash_after_run(before, merged));

    // A call of a file that begins with the start line starts the image over.
    Bytes b = make_image(1610, fwtest::kModel, 10);
    before = boot_loader().flash();
    results = write_pieces({without_end(intel_hex(a)), intel_hex(b)});
    EXPECT_EQ(boot_loader().flash(), flash_after_run(before, b));
}

// Cases that need the driver's own view: a call of 0 bytes (a write() of nothing never
// reaches the handler) and where the image ends.
class FirmwareIntakeState : public FirmwareTest {
  protected:
    long store(const std::string &text) {
        long rc = 0;
        kernel().run_process("store", [&] {
            rc = vornalux::fwInstall_store(nullptr, nullptr, text.c_str(), text.size());
        });
        return rc;
    }
};

TEST_F(FirmwareIntakeState, ACallOfNoBytesResetsProgressAndKeepsThePendingLine) {
    std::string line = hex_record(0, 0x600, {1, 2, 3, 4});
    ASSERT_EQ(store(kStart + line.substr(0, 5)), static_cast<long>(kStart.size() + 5));
    vornalux::fwProgress = 42;
    size_t from = kernel_log().size();
    EXPECT_EQ(store(""), 0);
    EXPECT_EQ(vornalux::fwProgress, 0);
    EXPECT_EQ(kernel_log().at(from).text, "vornalux: waiting for data...");
    ASSERT_EQ(store(line.substr(5) + "\n"), static_cast<long>(line.size() - 4));
    EXPECT_EQ(vornalux::fwMaxAddr, 0x603);
    EXPECT_EQ(vornalux::fwBytes[0x600], 1);
    EXPECT_EQ(vornalux::fwBytes[0x603], 4);
}

TEST_F(FirmwareIntakeState, RecordsReachingTheImagesLastIndexAreSkipped) {
    Bytes tail(16, 0x77);
    ASSERT_GT(store(kStart + hex_record(0, 15983, tail) + "\n"), 0);
    EXPECT_EQ(vornalux::fwMaxAddr, 15998);
    EXPECT_EQ(vornalux::fwBytes[15998], 0x77);
    ASSERT_GT(store(kStart + hex_record(0, 15984, tail) + "\n"), 0);
    EXPECT_EQ(vornalux::fwMaxAddr, 0);
    EXPECT_EQ(vornalux::fwBytes[15999], 0xFF);
    // A record of no data counts as ending one before its address.
    ASSERT_GT(store(hex_record(0, 0x1000, {}) + "\n"), 0);
    EXPECT_EQ(vornalux::fwMaxAddr, 0xFFF);
}

TEST_F(FirmwareIntakeState, ALineHeldOverThreeCallsOrCutAfterItsColonIsCompleted) {
    std::string line = hex_record(0, 0x620, {9, 8, 7, 6, 5});
    ASSERT_GT(store(kStart + ":"), 0);
    ASSERT_GT(store(line.substr(1, 6)), 0);
    ASSERT_GT(store(line.substr(7, 6)), 0);
    ASSERT_GT(store(line.substr(13) + "\n"), 0);
    EXPECT_EQ(vornalux::fwMaxAddr, 0x624);
    EXPECT_EQ(vornalux::fwBytes[0x620], 9);
    EXPECT_EQ(vornalux::fwBytes[0x624], 5);
    // A held line that would outgrow the line buffer is refused at once.
    ASSERT_GT(store(std::string(":") + std::string(70, '0')), 0);
    EXPECT_EQ(store(std::string(6, '0')), kEinval);
    EXPECT_TRUE(logged("vornalux: invalid hex file - line too long"));
    EXPECT_EQ(vornalux::fwLineIdx, 0);
}

} // namespace
