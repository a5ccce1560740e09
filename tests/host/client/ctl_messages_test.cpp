// vornaluxctl's messages against the driver on a mounted simulated board: each misleading
// case a user meets, and the one line that now says what is wrong and what would do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>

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
     {"watchdog/timeout takes whole seconds from 1 to 99999 (time without a heartbeat before "
      "the watchdog expires), not 'abc'",
      "nothing was written"}},
    {"a settings value wider than its field",
     {"set", "watchdog/timeout", "000030"},
     2,
     {"from 1 to 99999", "not '000030'"}},
    {"a timeout the watchdog would expire at once with",
     {"set", "watchdog/timeout", "0"},
     2,
     {"from 1 to 99999", "not '0'"}},
    {"a mode beyond its two values", {"set", "rs485/mode", "2"}, 2, {"takes 0 or 1"}},
    {"a line's value meant for a setting",
     {"on", "watchdog/timeout"},
     2,
     {"is a setting kept by the MCU, not a line", "vornaluxctl set watchdog/timeout VALUE"}},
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

// A setting's range as the client's help states it ("  watchdog/timeout  1 to 99999 s").
struct ClientRange {
    std::string file;
    long low = 0;
    long high = 0;
};

std::vector<ClientRange> client_ranges() {
    static const std::regex line(R"(^  ([a-z0-9_]+/[a-z0-9_]+) +(0 or 1|(\d+) to (\d+)( s)?)$)");
    std::vector<ClientRange> ranges;
    std::istringstream help(ctltest::ctl({"set", "--help"}).out);
    for (std::string text; std::getline(help, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line))
            continue;
        bool binary = m[2] == "0 or 1";
        ranges.push_back({m[1], binary ? 0 : std::stol(m[3]), binary ? 1 : std::stol(m[4])});
    }
    return ranges;
}

std::string number_text(long n) {
    return std::to_string(n);
}

// The driver attaches no meaning to a setting and takes any value of up to its field's
// width; the client's ranges are narrower guards. Each must lie within what the driver takes
// (found by writing ever longer numbers straight into the file), be checked before anything
// is written, and, for the watchdog's timeout, be the range the driver's watchdog device
// declares. Models 7 and 6 have every settings file between them.
TEST_F(Messages, SettingsRangesLieWithinWhatTheDriverTakesAndAreCheckedFirst) {
    std::vector<ClientRange> ranges = client_ranges();
    ASSERT_EQ(ranges.size(), 18u) << "set --help lists the 18 settings the MCU keeps";
    std::set<std::string> checked;
    for (int model : {7, 6}) {
        SCOPED_TRACE("model " + std::to_string(model));
        ASSERT_NO_FATAL_FAILURE(start({"--speed", "50"}, model));
        for (const ClientRange &r : ranges) {
            SCOPED_TRACE(r.file);
            std::string path = mount + "/class/vornalux/" + r.file;
            if (access(path.c_str(), F_OK) != 0)
                continue; // not on this model
            int width = 0;
            while (width < 8 && driver_takes(path, std::string(width + 1, '1') + "\n"))
                ++width;
            ASSERT_GT(width, 0) << "the driver took no value";
            EXPECT_LE(number_text(r.high).size(), static_cast<size_t>(width));
            EXPECT_TRUE(driver_takes(path, number_text(r.low) + "\n"));
            EXPECT_TRUE(driver_takes(path, number_text(r.high) + "\n"));
            EXPECT_EQ(ctl({"set", r.file, number_text(r.low)}).status, 0);
            EXPECT_EQ(ctl({"set", r.file, number_text(r.high)}).status, 0);
            std::vector<std::string> refused = {number_text(r.high + 1),
                                                std::string(width + 1, '0')};
            if (r.low > 0)
                refused.push_back(number_text(r.low - 1));
            for (const std::string &value : refused) {
                Outcome out = ctl({"set", r.file, value});
                EXPECT_EQ(out.status, 2) << value << ": " << out.err;
                EXPECT_TRUE(contains(out.err, "nothing was written")) << out.err;
            }
            struct stat st {};
            if (stat(path.c_str(), &st) == 0 && (st.st_mode & 0444) != 0) { // not write-only
                EXPECT_EQ(value(r.file), number_text(r.high) + "\n")
                    << "a refused value was written";
            }
            checked.insert(r.file);
        }
        for (const ClientRange &r : ranges)
            if (r.file == "watchdog/timeout") {
                EXPECT_EQ(board_file("class/watchdog/watchdog0/min_timeout"),
                          number_text(r.low) + "\n");
                EXPECT_EQ(board_file("class/watchdog/watchdog0/max_timeout"),
                          number_text(r.high) + "\n");
            }
        stop();
    }
    EXPECT_EQ(checked.size(), ranges.size()) << "a setting was on neither board";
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
