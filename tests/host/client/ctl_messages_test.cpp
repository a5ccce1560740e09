// vornaluxctl's messages against the driver on a mounted simulated board: each misleading
// case a user meets, and the one line that now says what is wrong and what would do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "tests/host/client/ctl_sim_board.h"

namespace {

using ctltest::contains;
using ctltest::Outcome;
using ctltest::SimBoard;

struct MessageCase {
    const char *what;
    std::vector<std::string> args; // after --root MOUNT
    int status;
    std::vector<std::string> said; // parts of the one line on stderr
};

const MessageCase kCases[] = {
    {"a settings value that is not a number is refused before anything is written",
     {"set", "watchdog/timeout", "abc"},
     2,
     {"watchdog/timeout takes a whole number of 1 to 5 digits (0 to 99999), not 'abc'",
      "nothing was written"}},
    {"a settings value wider than its field",
     {"set", "watchdog/timeout", "123456"},
     2,
     {"1 to 5 digits"}},
    {"a one-character field", {"set", "rs485/mode", "12"}, 2, {"one digit (0 to 9)"}},
    {"a refused status word names the accepted words",
     {"set", "led/status", "maybe"},
     1,
     {"led/status: EINVAL: the value was refused",
      "takes 1 or 0, on or off, yes or no, enable or disable, or toggle"}},
    {"a blink train beyond the driver's 5 minutes is refused with the limit",
     {"blink", "led", "--on", "60000", "--off", "60000", "--count", "1000"},
     2,
     {"the train would last 119940000 ms", "at most 300000 ms (5 minutes)"}},
    {"the driver's own limit explained when the file is written directly",
     {"set", "led/blink", "60000 60000 10"},
     1,
     {"led/blink: EINVAL", "train of at most 5 minutes"}},
    {"a short option", {"blink", "led", "-n", "0"}, 2, {"--count must be a whole number from 1"}},
    {"a mistyped device",
     {"get", "wathdog/timeout"},
     1,
     {"no device 'wathdog'", "did you mean 'watchdog'?"}},
    {"a mistyped file", {"get", "led/staus"}, 1, {"ENOENT", "did you mean 'status'?"}},
    {"a mistyped device to list", {"list", "mcuu"}, 1, {"no device 'mcuu'", "did you mean 'mcu'?"}},
    {"a mistyped verb", {"gte", "led/status"}, 2, {"unknown verb 'gte'; did you mean 'get'?"}},
};

class Messages : public SimBoard {};

TEST_F(Messages, EachSaysWhatIsWrongInOneLine) {
    ASSERT_NO_FATAL_FAILURE(start({"--speed", "50", "--mcu-setting", "WH=60"}));
    for (const MessageCase &c : kCases) {
        SCOPED_TRACE(c.what);
        Outcome r = ctl(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(ctltest::count_lines(r.err), 1) << r.err;
        for (const std::string &part : c.said)
            EXPECT_TRUE(contains(r.err, part)) << "'" << part << "' not in: " << r.err;
    }
    EXPECT_EQ(board_file("board/mcu/settings/WH"), "60\n") << "a refused value reached the MCU";
    EXPECT_EQ(value("led/status"), "0\n");
}

// Writes text to a board file as echo would: true when the driver took it.
bool driver_takes(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    ssize_t written = write(fd, text.data(), text.size());
    close(fd);
    return written == static_cast<ssize_t>(text.size());
}

// The client keeps its own table of the settings' field widths (it runs where the driver's
// table is not at hand); each must be the width the driver itself takes, found by writing
// ever longer numbers straight into the file.
TEST_F(Messages, SettingsLimitsAreTheWidthsTheDriverTakes) {
    ASSERT_NO_FATAL_FAILURE(start({"--speed", "50"}));
    const char *kSettings[] = {
        "rs485/mode",           "rs485/params",     "power/down_enable_mode", "power/down_delay",
        "power/off_time",       "power/up_delay",   "power/up_mode",          "power/sd_switch",
        "watchdog/enable_mode", "watchdog/timeout", "watchdog/down_delay",    "watchdog/sd_switch",
        "ups/power_delay",      "sd/sdx_enabled",   "sd/sd1_enabled",         "sd/sdx_routing",
        "sd/sdx_default",       "mcu/config",
    };
    int checked = 0;
    for (const std::string file : kSettings) {
        SCOPED_TRACE(file);
        std::string path = mount + "/class/vornalux/" + file;
        if (access(path.c_str(), F_OK) != 0)
            continue; // not on this model
        int width = 0;
        while (width < 8 && driver_takes(path, std::string(width + 1, '1') + "\n"))
            ++width;
        ASSERT_GT(width, 0) << "the driver took no value";
        EXPECT_EQ(ctl({"set", file, std::string(width, '2')}).status, 0);
        Outcome wider = ctl({"set", file, std::string(width + 1, '3')});
        EXPECT_EQ(wider.status, 2) << wider.err;
        EXPECT_TRUE(contains(wider.err, "nothing was written")) << wider.err;
        ++checked;
    }
    EXPECT_GE(checked, 15) << "model 7 has (almost) every settings file";
}

// The root as a user gets it wrong: an empty folder, a path with extra steps, a folder
// inside the board's tree.
TEST_F(Messages, RootThatIsNotABoardIsRefusedNamingWhatWasExpected) {
    ASSERT_NO_FATAL_FAILURE(start({"--speed", "50"}));
    struct RootCase {
        std::string root;
        std::vector<std::string> args;
        int status;
        std::string said;
    };
    const RootCase cases[] = {
        {files,
         {"list"},
         1,
         files + " is not a vornalux board: expected the driver's class "
                 "directory /sys/class/vornalux or a vornalux-sim mount"},
        {files + "/", {"info"}, 1, files + " is not a vornalux board"},
        {mount + "/class/vornalux/led", {"info"}, 1, "/class/vornalux/led is not a vornalux board"},
        {files + "/nothing/../nothing", {"info"}, 1, files + "/nothing: ENOENT: no such directory"},
    };
    for (const RootCase &c : cases) {
        SCOPED_TRACE(c.root);
        std::vector<std::string> args = {"--root", c.root};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome r = ctltest::ctl(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(ctltest::count_lines(r.err), 1) << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    }
    // Through a path with extra steps the board is found, and messages name it plainly.
    Outcome via = ctltest::ctl({"--root", mount + "/./class//vornalux/", "get", "led/nosuch"});
    EXPECT_TRUE(contains(via.err, "read " + mount + "/class/vornalux/led/nosuch: ENOENT"))
        << via.err;
}

} // namespace
