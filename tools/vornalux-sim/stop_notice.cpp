#include "tools/vornalux-sim/stop_notice.h"

namespace vxtool {
namespace {

constexpr const char *kInstallFile = "class/vornalux/mcu/fw_install";
constexpr const char *kProgressFile = "class/vornalux/mcu/fw_install_progress";

std::string progress(SimTree &tree) {
    TreeRead r = tree.read(kProgressFile);
    if (r.rc < 0 || r.data.empty())
        return {};
    if (r.data.back() == '\n')
        r.data.pop_back();
    return ", now at " + r.data + "%";
}

std::string what_runs(SimTree &tree, const std::string &mount, const std::string &path) {
    std::string write = "the running write to " + mount + "/" + path;
    return path == kInstallFile ? write + " (a firmware install" + progress(tree) + ")" : write;
}

} // namespace

std::string stop_wait_notice(SimTree &tree, const std::string &mount,
                             const std::vector<std::string> &running) {
    std::string waited;
    for (const std::string &path : running)
        waited += (waited.empty() ? "" : " and ") + what_runs(tree, mount, path);
    return "vornalux-sim: waiting for " + waited +
           " to end before unmounting (a driver's write cannot be cut short); the files stay "
           "served until then, further writes are refused";
}

} // namespace vxtool
