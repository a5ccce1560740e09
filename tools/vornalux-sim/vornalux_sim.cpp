// vornalux-sim: the driver on a simulated board, its files mounted for cat, echo and poll.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/stale_mount.h"
#include "tools/vornalux-sim/fuse_glue.h"
#include "tools/vornalux-sim/sim_options.h"
#include "tools/vornalux-sim/sim_session.h"
#include "tools/vornalux-sim/sim_tree.h"

namespace {

// The mount points in /proc/self/mountinfo (field 5), with its octal escapes undone.
bool is_mount_point(const std::string &dir) {
    char *real = realpath(dir.c_str(), nullptr);
    if (real == nullptr)
        return false;
    std::string target = real;
    std::free(real);
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        std::string unescaped;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                unescaped += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                unescaped += point[i];
            }
        }
        if (unescaped == target)
            return true;
    }
    return false;
}

// A usable mount point: an existing directory that is not mounted on already (a stale
// mount of a crashed run reports ENOTCONN here; a live one would be hidden by ours).
bool check_mount_point(const std::string &dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        if (errno == ENOTCONN)
            std::fprintf(stderr, "vornalux-sim: %s\n", vxtool::stale_mount_text(dir).c_str());
        else
            std::fprintf(stderr, "vornalux-sim: mount point %s: %s\n", dir.c_str(),
                         std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "vornalux-sim: mount point %s is not a directory\n", dir.c_str());
        return false;
    }
    if (is_mount_point(dir)) {
        std::fprintf(stderr,
                     "vornalux-sim: %s is already a mount point (another vornalux-sim?); stop "
                     "that one or choose an empty directory\n",
                     dir.c_str());
        return false;
    }
    return true;
}

void print_ready(const vxtool::SimOptions &options, int probe_result) {
    const std::string &dir = options.mount;
    std::string model =
        options.model ? "model " + std::to_string(*options.model) : std::string("model detection");
    std::printf("vornalux-sim: board %d (%s) mounted on %s, clock x%g\n", options.board_model(),
                model.c_str(), dir.c_str(), options.speed);
    if (probe_result != 0)
        std::printf("vornalux-sim: the driver's probe failed; see %s/dmesg\n", dir.c_str());
    std::printf("try: ls %s/class/vornalux; cat %s/dmesg; Ctrl-C unmounts\n", dir.c_str(),
                dir.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    vxtool::ParseResult parsed =
        vxtool::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::fprintf(stderr, "vornalux-sim: %s\n(see vornalux-sim --help)\n", parsed.error.c_str());
        return 2;
    }
    const vxtool::SimOptions &options = *parsed.options;
    if (options.help || options.version) {
        std::fputs((options.help ? vxtool::usage_text() : vxtool::version_text()).c_str(), stdout);
        return 0;
    }
    if (std::string reason = vxtool::fuse_unavailable_reason(); !reason.empty()) {
        std::fprintf(stderr, "vornalux-sim: FUSE is not available: %s\n", reason.c_str());
        return 1;
    }
    if (!check_mount_point(options.mount))
        return 1;

    vxtool::hold_stop_signals();
    vxtool::SimSession session(options);
    if (std::string error = session.open_trace(); !error.empty()) {
        std::fprintf(stderr, "vornalux-sim: %s\n", error.c_str());
        return 1;
    }
    int probe_result = session.boot();
    session.start_clock();
    int rc = 0;
    {
        vxtool::SimTree tree(session.kernel(), session.controls());
        rc = vxtool::serve_tree(tree, options.mount, [&] { print_ready(options, probe_result); });
    }
    if (!session.shutdown() && rc == 0)
        rc = 1;
    return rc;
}
