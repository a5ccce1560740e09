// Runs one test of the running test program again in a process of its own, to compare
// what two fresh processes record.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vxtest {

// Runs the test named by FILTER with the ENVIRONMENT words before the command, and returns
// what it wrote into OUTPUT (the file is removed).
inline std::string run_child_test(const std::string &filter, const std::string &environment,
                                  const std::string &output) {
    // Resolved here: inside the shell /proc/self/exe would name the shell.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        environment + " " + self + " --gtest_filter=" + filter + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(output.c_str());
    return text.str();
}

} // namespace vxtest
