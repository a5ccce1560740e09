// vornaluxctl on a board tree of plain files: what it reads and writes, and how it refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/host/client/ctl_fake_board.h"
#include "tests/host/client/ctl_process.h"

namespace {

using ctltest::ctl;
using ctltest::Outcome;

class FakeTree : public ::testing::Test {
  protected:
    void SetUp() override {
        board.file("led/status", "0\n");
        board.file("led/blink", "", 0220);
        board.file("led/uevent", "MAJOR=0\n", 0644);
        std::filesystem::create_directories(board.path("led/power")); // the kernel's, not ours
        board.file("buzzer/status", "0\n");
        board.file("buzzer/beep", "", 0220);
        board.file("button/status_deb", "0\n", 0440);
        board.file("usb1/disabled", "0\n");
        board.file("usb1/ok", "1\n", 0440);
        board.file("expbus/enabled", "0\n");
        board.file("watchdog/timeout", "60\n");
        board.file("mcu/fw_version", "4.02.7\n", 0440);
        board.file("mcu/config", "", 0220);
        board.model(7);
    }

    Outcome run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", board.root()});
        return ctl(args);
    }

    ctltest::FakeBoard board;
};

TEST_F(FakeTree, ListShowsEveryAttributeFileWithItsAccessSorted) {
    Outcome all = run({"list"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "button/status_deb r\n"
                       "buzzer/beep w\n"
                       "buzzer/status rw\n"
                       "expbus/enabled rw\n"
                       "led/blink w\n"
                       "led/status rw\n"
                       "mcu/config w\n"
                       "mcu/fw_version r\n"
                       "usb1/disabled rw\n"
                       "usb1/ok r\n"
                       "watchdog/timeout rw\n");
    Outcome one = run({"list", "usb1"});
    EXPECT_EQ(one.out, "usb1/disabled rw\nusb1/ok r\n");
}

TEST_F(FakeTree, GetPrintsOneValueAloneAndSeveralAsPairs) {
    Outcome one = run({"get", "watchdog/timeout"});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "60\n");
    Outcome several = run({"get", "mcu/fw_version", "led/status", "usb1/ok"});
    EXPECT_EQ(several.status, 0) << several.err;
    EXPECT_EQ(several.out, "mcu/fw_version=4.02.7\nled/status=0\nusb1/ok=1\n");
}

// A device alone stands for all of its readable files; values that need it are quoted.
TEST_F(FakeTree, GetOfADeviceReadsAllItsReadableFiles) {
    board.file("usb1/note", "two words\n", 0440);
    Outcome r = run({"get", "usb1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "usb1/disabled=0\nusb1/note='two words'\nusb1/ok=1\n");
    EXPECT_EQ(run({"get", "led"}).out, "led/status=0\n")
        << "write-only and kernel files are left out";
}

// One failing file is reported, the others are still listed, and the status tells.
TEST_F(FakeTree, GetOfSeveralFilesGoesOnPastAFailingOne) {
    Outcome r = run({"get", "led/status", "led/nosuch", "usb1/ok"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "led/status=0\nusb1/ok=1\n");
    EXPECT_NE(r.err.find("led/nosuch"), std::string::npos) << r.err;
    EXPECT_EQ(ctltest::count_lines(r.err), 1) << r.err;
}

TEST_F(FakeTree, SetWritesTheValueAsEchoDoes) {
    Outcome r = run({"set", "watchdog/timeout", "45"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(board.content("watchdog/timeout"), "45\n");
    EXPECT_EQ(run({"get", "watchdog/timeout"}).out, "45\n");
}

struct SwitchCase {
    std::vector<std::string> args;
    std::string file;
    std::string written;
};

TEST_F(FakeTree, SwitchVerbsWriteTheDevicesOutputFile) {
    const SwitchCase cases[] = {
        {{"on", "led"}, "led/status", "1\n"},
        {{"off", "led"}, "led/status", "0\n"},
        {{"on", "buzzer"}, "buzzer/status", "1\n"},
        {{"on", "expbus"}, "expbus/enabled", "1\n"},
        // The port is switched through its "disabled" file: on powers it.
        {{"on", "usb1"}, "usb1/disabled", "0\n"},
        {{"off", "usb1"}, "usb1/disabled", "1\n"},
        // A named file takes the plain value.
        {{"on", "usb1/disabled"}, "usb1/disabled", "1\n"},
        // The driver flips the line itself.
        {{"toggle", "led"}, "led/status", "toggle\n"},
    };
    for (const SwitchCase &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        board.file(c.file, "x\n");
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(board.content(c.file), c.written);
    }
}

TEST_F(FakeTree, BlinkWritesOnOffAndCountToThePulseFile) {
    Outcome r = run({"blink", "led", "--on", "50", "--off=150", "--count", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(board.content("led/blink"), "50 150 3\n");
    EXPECT_EQ(run({"blink", "buzzer"}).status, 0);
    EXPECT_EQ(board.content("buzzer/beep"), "200 200 1\n");
}

struct ErrorCase {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said; // parts of the one line on stderr
};

void PrintTo(const ErrorCase &c, std::ostream *os) {
    for (const std::string &a : c.args)
        *os << a << ' ';
}

class FakeTreeErrors : public FakeTree, public ::testing::WithParamInterface<ErrorCase> {};

// One line on stderr that names the file and says what went wrong; nothing on stdout and no
// file changed.
TEST_P(FakeTreeErrors, AreOneClearLineAndChangeNothing) {
    Outcome r = run(GetParam().args);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ctltest::count_lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("vornaluxctl: ", 0), 0u) << r.err;
    for (const std::string &part : GetParam().said)
        EXPECT_NE(r.err.find(part), std::string::npos) << "'" << part << "' not in: " << r.err;
    EXPECT_EQ(board.content("mcu/fw_version"), "4.02.7\n");
    EXPECT_EQ(board.content("led/status"), "0\n");
    EXPECT_EQ(board.content("button/status_deb"), "0\n");
    EXPECT_EQ(board.content("watchdog/timeout"), "60\n");
    EXPECT_EQ(board.content("led/blink"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FakeTreeErrors,
    ::testing::Values(
        ErrorCase{
            {"get", "led/nosuch"}, 1, {"led/nosuch", "ENOENT", "no such file on this board model"}},
        ErrorCase{{"get", "relay/status"}, 1, {"relay/status", "ENOENT", "no device 'relay'"}},
        ErrorCase{{"set", "mcu/fw_version", "5"}, 1, {"mcu/fw_version", "EACCES", "read-only"}},
        ErrorCase{{"get", "mcu/config"}, 1, {"mcu/config", "EACCES", "write-only"}},
        ErrorCase{{"on", "button/status_deb"}, 1, {"button/status_deb", "read-only"}},
        ErrorCase{{"on", "button"}, 2, {"button", "no default output"}},
        ErrorCase{{"blink", "usb1"}, 2, {"led and buzzer"}},
        ErrorCase{{"blink", "led", "--count", "0"}, 2, {"--count", "1 to 1000"}},
        ErrorCase{{"set", "led/status"}, 2, {"DEVICE/FILE VALUE"}},
        ErrorCase{{"get", "lde"}, 1, {"no device 'lde'", "did you mean 'led'?"}},
        ErrorCase{{"get", "../x/y"}, 2, {"is not DEVICE or DEVICE/FILE"}},
        ErrorCase{{"get", "--frob", "led/status"}, 2, {"unknown option '--frob'"}},
        ErrorCase{{"frobnicate"},
                  2,
                  {"unknown verb 'frobnicate'; the verbs are list, get, set, on, off, toggle, "
                   "blink, watch, fw, info and metrics"}},
        ErrorCase{{"install", "fw.hex"},
                  2,
                  {"unknown verb 'install'; did you mean 'vornaluxctl fw install fw.hex'?"}},
        ErrorCase{{"fw"}, 2, {"fw needs one of the verbs install or check", "fw --help"}},
        ErrorCase{
            {"fw", "instal", "x.hex"}, 2, {"unknown fw verb 'instal'; did you mean 'install'?"}},
        ErrorCase{{"watch", "button/staus_deb"},
                  2,
                  {"no file 'button/staus_deb' on this board model; did you mean "
                   "'button/status_deb'?"}},
        ErrorCase{{"watch", "led/status"}, 2, {"led/status", "does not announce"}},
        // on, off and toggle write 1, 0 or "toggle": only a line takes that as a level.
        ErrorCase{{"on", "watchdog/timeout"},
                  2,
                  {"watchdog/timeout is a setting kept by the MCU, not a line",
                   "write it with: vornaluxctl set watchdog/timeout VALUE"}},
        ErrorCase{{"off", "mcu/config"}, 2, {"mcu/config is a setting", "vornaluxctl set"}},
        ErrorCase{{"toggle", "led/blink"},
                  2,
                  {"led/blink takes a pulse train", "write it with: vornaluxctl blink led"}},
        ErrorCase{{"on", "mcu/fw_version"}, 2, {"mcu/fw_version is a read-only value"}},
        // Settings are checked against their range before anything is written.
        ErrorCase{{"set", "watchdog/timeout", "0"},
                  2,
                  {"watchdog/timeout takes whole seconds from 1 to 99999", "not '0'",
                   "nothing was written"}},
        ErrorCase{{"set", "watchdog/enable_mode", "9"},
                  2,
                  {"watchdog/enable_mode takes 0 or 1 (the watchdog's enable mode), not '9'"}}));

TEST_F(FakeTree, RootComesFromTheOptionElseTheEnvironmentAndMayBeAMountPoint) {
    Outcome from_env = ctl({"get", "led/status"}, {{"VORNALUX_ROOT", board.root()}});
    EXPECT_EQ(from_env.status, 0) << from_env.err;
    Outcome mount_point = ctl({"--root", board.top(), "get", "led/status"});
    EXPECT_EQ(mount_point.status, 0) << mount_point.err;
    Outcome option_wins =
        ctl({"get", "--root", board.root(), "led/status"}, {{"VORNALUX_ROOT", "/nonexistent"}});
    EXPECT_EQ(option_wins.status, 0) << option_wins.err;
    Outcome wrong = ctl({"list"}, {{"VORNALUX_ROOT", "/nonexistent"}});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("/nonexistent: ENOENT: no such directory; expected the driver's "
                             "class directory /sys/class/vornalux or a vornalux-sim mount point"),
              std::string::npos)
        << wrong.err;
}

TEST_F(FakeTree, InfoShowsModelFirmwareAndASerialNumberWhereThereIsOne) {
    Outcome without = run({"info"});
    EXPECT_EQ(without.status, 0) << without.err;
    EXPECT_EQ(without.out, "model=7\nfw_version=4.02.7\n");
    board.file("sec_elem/serial_num", "01 23 45 67 89 AB CD EF 00\n", 0440);
    Outcome with = run({"info"});
    // Quoted, so that eval sets the whole number.
    EXPECT_EQ(with.out, "model=7\nfw_version=4.02.7\nserial_num='01 23 45 67 89 AB CD EF 00'\n");
}

TEST(CtlHelp, EveryVerbHasItsOwnHelpAndTheOverviewNamesThemAll) {
    Outcome overview = ctl({"--help"});
    EXPECT_EQ(overview.status, 0);
    for (const char *verb :
         {"list", "get", "set", "on", "off", "toggle", "blink", "watch", "fw", "info"}) {
        SCOPED_TRACE(verb);
        EXPECT_NE(overview.out.find(std::string("  ") + verb + " "), std::string::npos);
        Outcome help = ctl({verb, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(std::string("\nusage: vornaluxctl ") + verb), std::string::npos)
            << help.out;
    }
    Outcome nothing = ctl({});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_EQ(ctltest::count_lines(nothing.err), 1);
}

// The usage line says how many operands a verb takes: on takes one DEVICE[/FILE], get one
// or more.
TEST(CtlHelp, EachVerbsUsageLineShowsTheOperandsItTakes) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"on"}, "on DEVICE[/FILE]"},
        {{"toggle"}, "toggle DEVICE[/FILE]"},
        {{"get"}, "get [OPTIONS] DEVICE[/FILE]..."},
        {{"list"}, "list [OPTIONS] [DEVICE...]"},
        {{"set"}, "set DEVICE/FILE VALUE"},
        {{"blink"}, "blink [OPTIONS] DEVICE"},
        {{"watch"}, "watch [OPTIONS] DEVICE/FILE..."},
        {{"fw", "install"}, "fw install [OPTIONS] FILE"},
        {{"info"}, "info [OPTIONS]"},
    };
    for (const auto &[verb, usage] : cases) {
        std::vector<std::string> args = verb;
        args.push_back("--help");
        Outcome help = ctl(args);
        SCOPED_TRACE(usage);
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("\nusage: vornaluxctl " + usage + "\n"), std::string::npos)
            << help.out;
        EXPECT_EQ(help.out.find("Positionals:"), std::string::npos) << help.out;
    }
}

} // namespace
