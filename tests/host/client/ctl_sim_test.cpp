// vornaluxctl against the driver on a simulated board mounted by vornalux-sim: busy link,
// missing MCU, firmware refusals and installs, and watching the button.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "tests/host/client/ctl_hex_files.h"
#include "tests/host/client/ctl_sim_board.h"

namespace {

using ctltest::Child;
using ctltest::contains;
using ctltest::eventually;
using ctltest::kButtonLine;
using ctltest::kChangeLimit;
using ctltest::Outcome;
using ctltest::SimBoard;
using namespace std::chrono_literals;

TEST_F(SimBoard, SwitchBlinkAndSetValuesAreTakenByTheDriver) {
    ASSERT_NO_FATAL_FAILURE(start({"--speed", "10"}));
    EXPECT_EQ(ctl({"on", "led"}).status, 0);
    EXPECT_EQ(value("led/status"), "1\n");
    EXPECT_EQ(ctl({"toggle", "led"}).status, 0);
    EXPECT_EQ(value("led/status"), "0\n");
    EXPECT_EQ(ctl({"on", "led"}).status, 0);
    EXPECT_EQ(ctl({"blink", "led", "--on", "20", "--off", "20", "--count", "2"}).status, 0);
    EXPECT_EQ(value("led/status"), "0\n") << "a blink leaves the LED off";
    EXPECT_EQ(ctl({"set", "watchdog/timeout", "45"}).status, 0);
    EXPECT_EQ(value("watchdog/timeout"), "45\n");

    Outcome refused = ctl({"set", "led/status", "7"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.err, "led/status: EINVAL: the value was refused")) << refused.err;
    EXPECT_TRUE(contains(value("button/status_deb"), "0")) << "the line files by function name";
    ctltest::write_file(mount + "/board/lines/button", "1\n");
    EXPECT_EQ(board_file("board/lines/vornalux_gp38"), "1\n");
}

// The flashing run holds the MCU link from its first block to its last; a settings read
// meanwhile gives up. Between the intake's writes the link is free, so the read is tried
// until it meets the run or the install has ended.
TEST_F(SimBoard, SettingsReadDuringAnInstallReportsTheBusyLink) {
    ASSERT_NO_FATAL_FAILURE(start({"--speed", "4"}));
    std::string hex = ctltest::random_firmware(files, "busy.hex", 7, 2048);
    Child install(ctltest::ctl_program(), ctl_args({"fw", "install", hex}));
    Outcome busy;
    bool seen = eventually(
        [&] {
            busy = ctl({"get", "watchdog/timeout"});
            return busy.status != 0 || !install.running();
        },
        kChangeLimit);
    EXPECT_TRUE(seen);
    EXPECT_EQ(busy.status, 1) << "the install ended before a read met it";
    EXPECT_TRUE(contains(busy.err, "watchdog/timeout: EBUSY: the MCU link is busy")) << busy.err;
    Outcome installed = install.wait();
    EXPECT_EQ(installed.status, 0) << installed.err;
}

TEST_F(SimBoard, BoardWithoutMcuReportsThatItDidNotAnswer) {
    ASSERT_NO_FATAL_FAILURE(start({"--no-mcu", "--speed", "10"}));
    for (std::vector<std::string> args :
         {std::vector<std::string>{"get", "watchdog/timeout"},
          std::vector<std::string>{"set", "watchdog/timeout", "30"}}) {
        Outcome r = ctl(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "watchdog/timeout: EIO: the MCU did not answer as expected"))
            << r.err;
    }
}

TEST_F(SimBoard, BadFileIsRefusedBeforeTheDriverSeesIt) {
    ASSERT_NO_FATAL_FAILURE(start({"--speed", "10"}));
    std::string hex = ctltest::random_firmware(files, "bad.hex", 7, 2048);
    std::vector<std::string> lines = ctltest::lines_of(ctltest::read_file(hex));
    lines[40].back() = lines[40].back() == '0' ? '1' : '0';
    ctltest::write_file(hex, ctltest::joined(lines));
    Outcome r = ctl({"fw", "install", hex});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(contains(r.err, hex + ":41: checksum error")) << r.err;
    EXPECT_FALSE(contains(dmesg(), "loading firmware")) << dmesg();
    EXPECT_FALSE(contains(dmesg(), "invalid hex file")) << dmesg();
}

// The tool refuses another model's file; told the model is 5, it lets the file through and
// the driver's own model check refuses it.
TEST_F(SimBoard, OtherModelsFileIsRefusedByTheToolAndThenByTheDriver) {
    ASSERT_NO_FATAL_FAILURE(start({"--speed", "10"}));
    std::string hex = ctltest::random_firmware(files, "m5.hex", 5, 2048);
    Outcome tool = ctl({"fw", "install", hex});
    EXPECT_EQ(tool.status, 3);
    EXPECT_TRUE(contains(tool.err, "is for model 5, this board is model 7")) << tool.err;
    EXPECT_FALSE(contains(dmesg(), "loading firmware"));

    Outcome driver = ctl({"fw", "install", "--model", "5", hex});
    EXPECT_EQ(driver.status, 1);
    EXPECT_TRUE(contains(driver.err, "fw_install: EINVAL: the driver refused the file"))
        << driver.err;
    EXPECT_TRUE(contains(dmesg(), "missmatching model 7 != 5")) << dmesg();
}

// The whole image the driver takes (addresses 0 to 15998), with its upper part placed by an
// extended segment address record: the MCU's flash ends up holding every byte the run
// sends (1472 on), and the plain progress lines only ever rise, to 100.
TEST_F(SimBoard, FullSizeFileIsFlashedWithRisingProgressToHundred) {
    ASSERT_NO_FATAL_FAILURE(start({"--speed", "500"}));
    std::string hex =
        ctltest::with_segment_split(ctltest::random_firmware(files, "full.hex", 7, 15999), 0x2000);
    Outcome r = ctl({"fw", "install", hex});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> lines = ctltest::lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    int previous = -1;
    for (const std::string &line : lines) {
        ASSERT_TRUE(line.size() >= 2 && line.back() == '%') << line;
        int percent = std::stoi(line);
        EXPECT_GE(percent, previous) << r.out;
        previous = percent;
    }
    EXPECT_EQ(lines.back(), "100%");

    std::string image = ctltest::image_of(hex);
    std::string flash = board_file("board/mcu/flash");
    ASSERT_GE(flash.size(), image.size());
    constexpr size_t kFirstSent = 1472;
    EXPECT_TRUE(flash.compare(kFirstSent, image.size() - kFirstSent, image, kFirstSent) == 0)
        << "the MCU's flash differs from the file's image";
    EXPECT_EQ(board_file("board/mcu/fw_valid"), "1\n");
}

TEST_F(SimBoard, WatchPrintsEachDebouncedChangeOfTheButton) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_TRUE(eventually([&] { return value("button/status_deb") == "0\n"; }, kChangeLimit));
    Child watch(ctltest::ctl_program(),
                ctl_args({"watch", "--initial", "--count", "2", "button/status_deb"}));
    std::vector<std::string> seen;
    for (const char *level : {"", "1\n", "0\n"}) {
        if (*level != '\0')
            ctltest::write_file(mount + "/" + kButtonLine, level);
        std::optional<std::string> line = watch.next_line(kChangeLimit);
        ASSERT_TRUE(line) << "no line after the button went to " << level;
        seen.push_back(*line);
    }
    Outcome end = watch.wait();
    EXPECT_EQ(end.status, 0) << end.err;
    double previous = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        size_t space = seen[i].find(' ');
        ASSERT_NE(space, std::string::npos) << seen[i];
        EXPECT_EQ(seen[i].substr(space), std::string(" button/status_deb ") + "010"[i]);
        double stamp = std::stod(seen[i].substr(0, space));
        EXPECT_GE(stamp, previous);
        previous = stamp;
    }
}

// --initial gives each file's value before the changes, also when --edges keeps only some.
TEST_F(SimBoard, WatchGivesTheInitialValueWhateverTheEdges) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    ASSERT_TRUE(eventually([&] { return value("button/status_deb") == "0\n"; }, kChangeLimit));
    Child watch(ctltest::ctl_program(), ctl_args({"watch", "--json", "--initial", "--edges",
                                                  "rising", "--count", "1", "button/status_deb"}));
    std::optional<std::string> first = watch.next_line(kChangeLimit);
    ASSERT_TRUE(first) << "no initial value";
    EXPECT_TRUE(contains(*first, "\"value\": \"0\", \"edge\": null}")) << *first;
    ctltest::write_file(mount + "/" + kButtonLine, "1\n");
    std::optional<std::string> press = watch.next_line(kChangeLimit);
    ASSERT_TRUE(press) << "no line after the press";
    EXPECT_TRUE(contains(*press, "\"value\": \"1\", \"edge\": \"rising\"}")) << *press;
    EXPECT_EQ(watch.wait().status, 0);
}

} // namespace

namespace {

using ctltest::Child;
using ctltest::contains;
using ctltest::kChangeLimit;
using ctltest::Outcome;
using ctltest::SimBoard;

// Reads an install's "N%" lines until one is above 0: the flashing run (the last write)
// has begun and holds the driver's write.
int flashing_progress(Child &install) {
    for (;;) {
        std::optional<std::string> line = install.next_line(kChangeLimit);
        if (!line)
            return -1;
        if (int percent = std::atoi(line->c_str()); percent > 0)
            return percent;
    }
}

// The last "N%" line of an install's output.
int last_progress(const std::string &out) {
    std::vector<std::string> lines = ctltest::lines_of(out);
    return lines.empty() ? -1 : std::atoi(lines.back().c_str());
}

// Stops the simulator and returns what it says of the writes it waits for; nullopt when it
// ends without a word of them.
std::optional<std::string> stop_notice(Child &sim) {
    sim.signal(SIGTERM);
    std::optional<std::string> line;
    do
        line = sim.next_line(kChangeLimit);
    while (line && !contains(*line, "waiting"));
    return line;
}

class SimInstall : public SimBoard {
  protected:
    // A model-7 file whose flashing takes some seconds at the speeds below.
    std::string firmware() { return ctltest::random_firmware(files, "fw.hex", 7, 4000); }
};

TEST_F(SimInstall, SecondInstallIsRefusedAtOnceAndTheFirstGoesOn) {
    ASSERT_NO_FATAL_FAILURE(start({"--speed", "10"}));
    std::string hex = firmware();
    Child first(ctltest::ctl_program(), ctl_args({"fw", "install", hex}));
    ASSERT_GT(flashing_progress(first), 0);
    Outcome second = ctl({"fw", "install", hex});
    EXPECT_TRUE(first.running()) << "the second install should not have waited for the first";
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "") << "the first install's progress shown as the second's";
    EXPECT_TRUE(contains(second.err, "another fw install is running on this board (now at "))
        << second.err;
    Outcome end = first.wait();
    EXPECT_EQ(end.status, 0) << end.err;
    std::string image = ctltest::image_of(hex);
    constexpr size_t kFirstSent = 1472;
    EXPECT_EQ(board_file("board/mcu/flash")
                  .compare(kFirstSent, image.size() - kFirstSent, image, kFirstSent),
              0)
        << "the second install reached the intake";
}

// Stopped during the flashing, the simulator says at once what it waits for, and keeps
// the files served: the install's progress goes on to its end, then the mount goes.
TEST_F(SimInstall, StopDuringFlashingSaysAtOnceThatItWaitsAndKeepsTheFilesServed) {
    ASSERT_NO_FATAL_FAILURE(start({"--speed", "20"}));
    Child install(ctltest::ctl_program(), ctl_args({"fw", "install", firmware()}));
    ASSERT_GT(flashing_progress(install), 0);
    std::optional<std::string> notice = stop_notice(*sim);
    ASSERT_TRUE(notice) << "the simulator said nothing when stopped";
    EXPECT_TRUE(contains(*notice, "waiting for the running write to " + mount +
                                      "/class/vornalux/mcu/fw_install (a firmware install, now "
                                      "at "))
        << *notice;
    EXPECT_TRUE(contains(*notice, "to end before unmounting")) << *notice;
    Outcome installed = install.wait();
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_EQ(last_progress(installed.out), 100) << installed.out;
    EXPECT_GT(ctltest::count_lines(installed.out), 2) << "no progress read after the stop";
    Outcome stopped = sim->wait();
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    sim.reset();
}

// Any running write is waited for the same way (a blink train here), and a write that comes
// after the stop is refused, so that the wait ends with the writes that were running.
TEST_F(SimBoard, StopDuringABlinkWaitsForItAndRefusesLaterWrites) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    Child blink(ctltest::ctl_program(), ctl_args({"blink", "led", "--on", "3000"}));
    ASSERT_TRUE(eventually([&] { return board_file("board/lines/led") == "1\n"; }, kChangeLimit));
    std::optional<std::string> notice = stop_notice(*sim);
    ASSERT_TRUE(notice) << "the simulator said nothing when stopped";
    EXPECT_TRUE(contains(*notice, "the running write to " + mount +
                                      "/class/vornalux/led/blink to "
                                      "end before unmounting"))
        << *notice;
    Outcome later = ctl({"set", "led/status", "1"});
    EXPECT_EQ(later.status, 1);
    EXPECT_TRUE(contains(later.err, "led/status: ESHUTDOWN: the simulated board is stopping"))
        << later.err;
    EXPECT_EQ(blink.wait().status, 0);
    EXPECT_EQ(sim->wait().status, 0);
    sim.reset();
}

// A simulator held with SIGSTOP answers nothing; the install says so while it waits, and
// goes on when the simulator does.
TEST_F(SimInstall, ProgressThatStandsStillBecauseTheBoardDoesNotAnswerIsExplained) {
    ASSERT_NO_FATAL_FAILURE(start({"--speed", "20"}));
    Child install(ctltest::ctl_program(), ctl_args({"fw", "install", firmware()}));
    ASSERT_GT(flashing_progress(install), 0);
    sim->signal(SIGSTOP);
    std::optional<std::string> said = install.next_error_line(kChangeLimit);
    sim->signal(SIGCONT);
    ASSERT_TRUE(said) << "nothing said while the board did not answer";
    EXPECT_TRUE(contains(*said, "the board has not answered a progress read for 5 s")) << *said;
    Outcome installed = install.wait();
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_TRUE(contains(installed.err, "the board answers again")) << installed.err;
}

// A simulator killed leaves its mount behind: both tools name it and the command that
// clears it, and that command does.
TEST_F(SimBoard, StaleMountIsNamedWithItsFixByBothTools) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    sim->signal(SIGKILL);
    sim->wait();
    sim.reset();
    const std::string advice = mount + " is a stale FUSE mount; run: fusermount3 -u " + mount;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"get", "led/status"}}) {
        Outcome r = ctl(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(ctltest::count_lines(r.err), 1) << r.err;
        EXPECT_TRUE(contains(r.err, ": ENOTCONN: " + advice)) << r.err;
    }
    Outcome again = ctltest::run(ctltest::kSimulator, {"--mount", mount});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "vornalux-sim: " + advice + "\n");
    Outcome cleared = ctltest::run(ctltest::find_program("fusermount3"), {"-u", mount});
    EXPECT_EQ(cleared.status, 0) << cleared.err;
    EXPECT_TRUE(contains(ctl({"list"}).err, "is not a vornalux board"));
}

} // namespace
