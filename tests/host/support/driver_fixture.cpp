#include "tests/host/support/driver_fixture.h"

namespace vxtest {

int DriverTest::load(const std::vector<std::string> &params) {
    build_board();
    return insmod(params);
}

vxsim::Board &DriverTest::build_board() {
    board = std::make_unique<vxsim::Board>(config);
    return *board;
}

int DriverTest::insmod(const std::vector<std::string> &params) {
    init_result = kernel().insmod(vornalux_module, params);
    return kernel().last_probe_result();
}

void DriverTest::unload() {
    kernel().rmmod();
}

void DriverTest::TearDown() {
    if (!check_clean_teardown || !board)
        return;
    unload();
    EXPECT_EQ(kernel().resources(), vxsim::Resources{}) << "something is still held after rmmod";
    EXPECT_TRUE(kernel().violations().empty())
        << "kernel misuse: " << (kernel().violations().empty() ? "" : kernel().violations()[0]);
}

vxsim::SysfsResult DriverTest::read(const std::string &device_file) {
    vxsim::SysfsResult result;
    kernel().run_process("read " + device_file,
                         [&] { result = kernel().sysfs_read(path(device_file)); });
    return result;
}

vxsim::SysfsResult DriverTest::write(const std::string &device_file, std::string_view text) {
    vxsim::SysfsResult result;
    kernel().run_process("write " + device_file,
                         [&] { result = kernel().sysfs_write(path(device_file), text); });
    return result;
}

std::string DriverTest::read_text(const std::string &device_file) {
    vxsim::SysfsResult r = read(device_file);
    return r.rc < 0 ? "error " + std::to_string(r.rc) : r.data;
}

std::vector<std::string> DriverTest::log_texts() const {
    std::vector<std::string> texts;
    for (const vxsim::LogLine &l : vxsim::Kernel::instance().log())
        texts.push_back(l.text);
    return texts;
}

} // namespace vxtest
