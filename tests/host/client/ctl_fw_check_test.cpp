// vornaluxctl fw install on a board tree of plain files: which files it refuses before
// writing anything, and what it writes for a file it accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>

#include "tests/host/client/ctl_fake_board.h"
#include "tests/host/client/ctl_hex_files.h"
#include "tests/host/client/ctl_process.h"

namespace {

using ctltest::Outcome;
using namespace std::chrono_literals;

class FirmwareFile : public ::testing::Test {
  public:
    void SetUp() override {
        board.file("mcu/fw_install", "", 0220);
        board.file("mcu/fw_install_progress", "0\n", 0440);
        board.model(7);
        dir = board.top() + "/files";
        std::filesystem::create_directories(dir);
    }

    Outcome install(const std::string &hex, std::vector<std::string> extra = {},
                    const std::string &verb = "install") {
        std::vector<std::string> args = {"--root", board.root(), "fw", verb};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(hex);
        return ctltest::ctl(args);
    }

    // A model-7 file over [0, 2048): 64 data records of 32 bytes between the start line
    // and the end-of-file record.
    std::vector<std::string> good_lines() {
        return ctltest::lines_of(
            ctltest::read_file(ctltest::random_firmware(dir, "good.hex", 7, 2048)));
    }

    std::string save(const std::string &name, const std::vector<std::string> &lines) {
        std::string path = dir + "/" + name;
        ctltest::write_file(path, ctltest::joined(lines));
        return path;
    }

    ctltest::FakeBoard board;
    std::string dir;
};

struct BadFile {
    const char *name;
    std::function<std::string(FirmwareFile &)> make; // returns the file's path
    int line;                                        // 0: the file as a whole
    const char *why;
};

void PrintTo(const BadFile &c, std::ostream *os) {
    *os << c.name;
}

class FirmwareRefusal : public FirmwareFile, public ::testing::WithParamInterface<BadFile> {
  public:
    using Edit = std::function<void(std::vector<std::string> &)>;
    static std::function<std::string(FirmwareFile &)> edited(Edit edit) {
        return [edit](FirmwareFile &f) {
            std::vector<std::string> lines = f.good_lines();
            edit(lines);
            return f.save("bad.hex", lines);
        };
    }
    static std::function<std::string(FirmwareFile &)> generated(std::vector<std::string> args) {
        return [args](FirmwareFile &f) {
            std::string path = f.dir + "/generated.hex";
            std::vector<std::string> full = args;
            full.insert(full.end(), {"-o", path, "-intel"});
            ctltest::srec_cat(full);
            return path;
        };
    }
};

// Refused with status 3 and one line naming the file, the line and the reason; the driver's
// file is never opened for writing. fw check refuses the same way, but a check never
// writes, so it does not say that nothing was written.
TEST_P(FirmwareRefusal, IsRefusedBeforeAnythingIsWritten) {
    const BadFile &c = GetParam();
    std::string path = c.make(*this);
    if (HasFatalFailure())
        return;
    for (const char *verb : {"install", "check"}) {
        SCOPED_TRACE(verb);
        Outcome r = install(path, {}, verb);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(ctltest::count_lines(r.err), 1) << r.err;
        std::string where = c.line > 0 ? path + ":" + std::to_string(c.line) + ":" : path;
        EXPECT_NE(r.err.find(where), std::string::npos) << "'" << where << "' not in: " << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << "'" << c.why << "' not in: " << r.err;
        EXPECT_EQ(r.err.find("nothing was written") != std::string::npos,
                  std::string(verb) == "install")
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(board.content("mcu/fw_install"), "");
    }
}

using Lines = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Files, FirmwareRefusal,
    ::testing::Values(
        BadFile{"ChecksumOffByOne", FirmwareRefusal::edited([](Lines &l) {
                    char &last = l[2].back();
                    last = last == '0' ? '1' : '0';
                }),
                3, "checksum error"},
        BadFile{"NotAHexDigit", FirmwareRefusal::edited([](Lines &l) { l[1][9] = 'G'; }), 2,
                "'G' at column 10 is not a hex digit"},
        BadFile{"OddNumberOfDigits", FirmwareRefusal::edited([](Lines &l) { l[3].pop_back(); }), 4,
                "odd number of hex digits"},
        BadFile{"LengthFieldDisagrees", FirmwareRefusal::edited([](Lines &l) { l[4].erase(9, 2); }),
                5, "the length field says 32 data bytes, the line holds 31"},
        BadFile{"NoEndOfFile", FirmwareRefusal::edited([](Lines &l) { l.pop_back(); }), 0,
                "no end-of-file record"},
        BadFile{"TextLine",
                FirmwareRefusal::edited([](Lines &l) { l.insert(l.begin() + 3, "hello"); }), 4,
                "not a record"},
        BadFile{"UnknownRecordType",
                FirmwareRefusal::edited([](Lines &l) { l.insert(l.begin() + 1, ":00000006FA"); }),
                2, "record type 06"},
        BadFile{"ShortExtendedAddress",
                FirmwareRefusal::edited([](Lines &l) { l.insert(l.begin() + 1, ":0100000400FB"); }),
                2, "extended address record with 1 data bytes instead of 2"},
        BadFile{"RecordsAfterTheEnd", FirmwareRefusal::edited([](Lines &l) { l.push_back(l[1]); }),
                67, "records after the end-of-file record"},
        // An extended linear base of 0x8000 or more must not wrap around into the image.
        BadFile{"HighLinearBase", FirmwareRefusal::edited([](Lines &l) {
                    l.insert(l.begin() + 1, ":0200000480007A");
                }),
                3, "data at 0x80000000 to 0x8000001F lies outside the image (0x0000 to 0x3E7E)"},
        BadFile{"RecordOf33Bytes",
                FirmwareRefusal::generated({"-generate", "0", "2048", "-constant", "7",
                                            "-output-block-size", "33"}),
                2, "33 data bytes in one record; the driver takes at most 32"},
        BadFile{"DataBeyondTheImage",
                FirmwareRefusal::generated({"-generate", "0", "1500", "-constant", "7", "-generate",
                                            "15990", "16010", "-constant", "1"}),
                0, "lies outside the image (0x0000 to 0x3E7E)"},
        BadFile{"NoModelTag",
                FirmwareRefusal::generated({"-generate", "0", "1000", "-constant", "7"}), 0,
                "no model tag (the file puts no byte at address 0x05BE)"},
        BadFile{"OtherModel",
                [](FirmwareFile &f) { return ctltest::random_firmware(f.dir, "m5.hex", 5, 2048); },
                0, "is for model 5, this board is model 7"},
        BadFile{"Empty", FirmwareRefusal::edited([](Lines &l) { l.clear(); }), 0, "no records"}),
    [](const ::testing::TestParamInfo<BadFile> &info) { return std::string(info.param.name); });

// Line ends, letter case and a missing start line vary between HEX writers; what reaches
// the driver is whole "\n"-ended records that begin with the start line and carry the same
// image, the extended segment address included.
TEST_F(FirmwareFile, AcceptedFileIsSentAsWholeRecordsThatCarryTheSameImage) {
    std::string original =
        ctltest::with_segment_split(ctltest::random_firmware(dir, "big.hex", 7, 9000), 0x1000);
    std::vector<std::string> lines = ctltest::lines_of(ctltest::read_file(original));
    ASSERT_EQ(lines.front(), ":020000040000FA");
    lines.erase(lines.begin());
    for (std::string &line : lines)
        std::transform(line.begin(), line.end(), line.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string variant = dir + "/variant.hex";
    ctltest::write_file(variant, ctltest::joined(lines, "\r\n"));

    Outcome r = install(variant);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string sent = board.content("mcu/fw_install");
    EXPECT_EQ(sent.rfind(":020000040000FA\n", 0), 0u);
    EXPECT_EQ(sent.find('\r'), std::string::npos);
    EXPECT_EQ(sent.back(), '\n');
    std::string sent_path = dir + "/sent.hex";
    ctltest::write_file(sent_path, sent);
    EXPECT_EQ(ctltest::image_of(sent_path), ctltest::image_of(original));
}

// An S-record file is named as one, with a conversion that objcopy carries out: the file
// it makes passes.
TEST_F(FirmwareFile, SRecordFileIsRefusedWithAConversionThatWorks) {
    std::string hex = ctltest::random_firmware(dir, "m7.hex", 7, 2048);
    std::string srec = dir + "/m7.srec";
    ctltest::srec_cat({hex, "-intel", "-o", srec});
    Outcome r = install(srec, {}, "check");
    EXPECT_EQ(r.status, 3);
    const std::string hint = "; convert it first: ";
    size_t at = r.err.find(hint);
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(srec + ":1: an S-record line: this is an S-record file, not Intel HEX"),
              std::string::npos)
        << r.err;
    std::string command = r.err.substr(at + hint.size());
    command.pop_back(); // the newline
    EXPECT_EQ(command, "objcopy -I srec -O ihex " + srec + " " + dir + "/m7-converted.hex")
        << "m7.hex exists, so the conversion must not overwrite it";
    Outcome converted = ctltest::run("/bin/sh", {"-c", command});
    ASSERT_EQ(converted.status, 0) << converted.err;
    Outcome fits = install(dir + "/m7-converted.hex", {}, "check");
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(ctltest::image_of(dir + "/m7-converted.hex"), ctltest::image_of(hex));
}

TEST_F(FirmwareFile, DirectoryIsRefusedNamingTheHexFilesInIt) {
    ctltest::random_firmware(dir, "b.hex", 7, 2048);
    ctltest::random_firmware(dir, "a.hex", 7, 2048);
    Outcome r = install(dir, {}, "check");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "vornaluxctl: " + dir +
                         " is a directory, not a firmware file; it holds a.hex "
                         "and b.hex\n");
}

TEST_F(FirmwareFile, ModelOptionReplacesTheDriversModel) {
    std::string m5 = ctltest::random_firmware(dir, "m5.hex", 5, 2048);
    EXPECT_EQ(install(m5).status, 3);
    Outcome r = install(m5, {"--model", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(board.content("mcu/fw_install"), "");
}

TEST_F(FirmwareFile, WithoutTheModelParameterTheModelMustBeGiven) {
    std::filesystem::remove_all(board.top() + "/module");
    std::string m7 = ctltest::random_firmware(dir, "m7.hex", 7, 2048);
    Outcome r = install(m7);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("model_num"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--model N"), std::string::npos) << r.err;
    EXPECT_EQ(board.content("mcu/fw_install"), "");
    EXPECT_EQ(install(m7, {"--model", "7"}).status, 0);
}

// An install holds a lock on the board's mcu directory; util-linux's flock, holding the
// same lock, stands in for another install that runs.
TEST_F(FirmwareFile, InstallIsRefusedWhileAnotherHoldsTheBoard) {
    std::string flock = ctltest::find_program("flock");
    ASSERT_FALSE(flock.empty()) << "flock not found (Debian package util-linux)";
    std::string mcu = board.path("mcu");
    std::string release = dir + "/release";
    ctltest::Child holder(flock,
                          {mcu, "sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.02; done", release});
    auto held = [&] { return ctltest::run(flock, {"-n", mcu, "true"}).status != 0; };
    for (auto deadline = ctltest::Clock::now() + 30s; !held() && ctltest::Clock::now() < deadline;)
        usleep(20000);
    ASSERT_TRUE(held()) << "flock did not take the lock";
    std::string m7 = ctltest::random_firmware(dir, "m7.hex", 7, 2048);
    Outcome refused = install(m7);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(ctltest::count_lines(refused.err), 1) << refused.err;
    EXPECT_NE(refused.err.find("another fw install is running on this board (now at 0%); "
                               "nothing was written"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(board.content("mcu/fw_install"), "");
    ctltest::write_file(release, "");
    EXPECT_EQ(holder.wait().status, 0);
    EXPECT_EQ(install(m7).status, 0) << "the lock went with its holder";
}

// A record written with set would go to the intake unchecked, and its start line would
// throw away an image being taken in.
TEST_F(FirmwareFile, SetRefusesTheInstallFileNamingFwInstall) {
    Outcome r = ctltest::ctl({"--root", board.root(), "set", "mcu/fw_install", ":00000001FF"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("mcu/fw_install takes a firmware file, checked first by: vornaluxctl "
                         "fw install FILE; nothing was written"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(board.content("mcu/fw_install"), "");
}

TEST_F(FirmwareFile, BoardWithoutInstallFileSaysSo) {
    std::filesystem::remove(board.path("mcu/fw_install"));
    board.model(4);
    Outcome r = install(ctltest::random_firmware(dir, "m4.hex", 4, 2048));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("mcu/fw_install: ENOENT: no such file on this board model"),
              std::string::npos)
        << r.err;
}

} // namespace

namespace {

// fw check runs the checks of fw install alone; "-" reads the file from standard input.
TEST_F(FirmwareFile, CheckRunsTheChecksAloneAndEitherVerbReadsStandardInput) {
    std::string m7 = ctltest::random_firmware(dir, "m7.hex", 7, 2048);
    std::string m5 = ctltest::random_firmware(dir, "m5.hex", 5, 2048);
    auto check = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", board.root(), "fw", "check"});
        return ctltest::ctl(args);
    };
    Outcome fits = check({m7});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(fits.out, m7 + ": firmware for model 7, 66 records, image of 2048 bytes: fits "
                             "model 7\n");
    EXPECT_EQ(check({m5}).status, 3) << "checked against the board's model";
    EXPECT_EQ(check({"--model", "5", m5}).status, 0);
    Outcome no_board = ctltest::ctl({"--root", dir + "/none", "fw", "check", m5});
    EXPECT_EQ(no_board.status, 0) << no_board.err;
    EXPECT_NE(no_board.out.find("firmware for model 5"), std::string::npos) << no_board.out;
    EXPECT_EQ(board.content("mcu/fw_install"), "") << "a check wrote to the board";

    auto from_stdin = [&](const std::string &verb, const std::string &file) {
        return ctltest::run("/bin/sh", {"-c", "exec \"$0\" --root \"$1\" fw \"$2\" - < \"$3\"",
                                        ctltest::ctl_program(), board.root(), verb, file});
    };
    Outcome piped = from_stdin("check", m7);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("standard input: firmware for model 7", 0), 0u) << piped.out;
    Outcome refused = from_stdin("install", m5);
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("standard input is for model 5"), std::string::npos) << refused.err;
    Outcome installed = from_stdin("install", m7);
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(ctltest::image_of(board.path("mcu/fw_install")), ctltest::image_of(m7));
}

} // namespace
