// A simulated model-7 board mounted by vornalux-sim for the vornaluxctl tests, and the
// client run against it.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <memory>

#include "tests/host/client/ctl_fake_board.h"
#include "tests/host/client/ctl_process.h"

// Set by tests/CMakeLists.txt where the simulator is built.
#ifndef VORNALUX_SIM_PATH
#define VORNALUX_SIM_PATH ""
#endif

namespace ctltest {

using namespace std::chrono_literals;

constexpr const char *kSimulator = VORNALUX_SIM_PATH;
constexpr ctltest::milliseconds kMountLimit = 60s;
constexpr ctltest::milliseconds kChangeLimit = 60s;
constexpr const char *kButtonLine = "board/lines/vornalux_gp38"; // the button of board 7

// Polls until the condition holds; false when the limit passed first.
template <typename Condition> bool eventually(Condition holds, ctltest::milliseconds limit) {
    for (auto deadline = ctltest::Clock::now() + limit; ctltest::Clock::now() < deadline;) {
        if (holds())
            return true;
        usleep(20000);
    }
    return holds();
}

inline bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

class SimBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access("/dev/fuse", F_OK) != 0)
            GTEST_SKIP() << "/dev/fuse is absent: the simulated board cannot be mounted";
        ASSERT_NE(std::string(kSimulator), "") << "vornalux-sim was not built (libfuse3-dev?)";
        mount = ctltest::make_temp_dir("ctl-sim-");
        files = mount + "-files";
        std::filesystem::create_directories(files);
    }

    void TearDown() override {
        stop();
        struct stat st {};
        if (!mount.empty() && stat(mount.c_str(), &st) != 0 && errno == ENOTCONN)
            ctltest::run(ctltest::find_program("fusermount3"), {"-u", "-z", mount});
        std::error_code ignored;
        if (!mount.empty())
            std::filesystem::remove(mount, ignored);
        std::filesystem::remove_all(files, ignored);
    }

    // Mounts a simulated board with the driver loaded as this model, plus these options.
    void start(std::vector<std::string> options, int model = 7) {
        std::vector<std::string> args = {"--mount", mount, "--model", std::to_string(model)};
        args.insert(args.end(), options.begin(), options.end());
        sim = std::make_unique<Child>(kSimulator, args);
        ASSERT_TRUE(sim->started());
        for (;;) {
            std::optional<std::string> line = sim->next_line(kMountLimit);
            ASSERT_TRUE(line) << "vornalux-sim did not report its mount";
            if (contains(*line, "mounted on"))
                return;
        }
    }

    // Stops the simulator, which unmounts.
    void stop() {
        if (!sim)
            return;
        sim->signal(SIGTERM);
        Outcome end = sim->wait(60s);
        if (end.timed_out)
            ctltest::run(ctltest::find_program("fusermount3"), {"-u", "-z", mount});
        EXPECT_FALSE(end.timed_out) << "vornalux-sim did not stop: " << end.err;
        sim.reset();
    }

    Outcome ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", mount});
        return ctltest::ctl(args);
    }
    std::vector<std::string> ctl_args(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", mount});
        return args;
    }
    std::string board_file(const std::string &path) {
        return ctltest::read_file(mount + "/" + path);
    }
    std::string dmesg() { return board_file("dmesg"); }
    std::string value(const std::string &device_file) { return ctl({"get", device_file}).out; }

    std::string mount;
    std::string files;
    std::unique_ptr<Child> sim;
};

} // namespace ctltest
