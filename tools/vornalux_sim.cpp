// vornalux-sim: the driver on a simulated board, its files mounted for cat, echo and poll.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/fuse_glue.h"
#include "tools/sim_options.h"
#include "tools/sim_session.h"
#include "tools/sim_tree.h"

namespace {

// A usable mount point: an existing directory (a stale mount of a crashed run reports
// ENOTCONN here).
bool check_mount_point(const std::string &dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        if (errno == ENOTCONN)
            std::fprintf(stderr, "vornalux-sim: %s is a stale FUSE mount; run: fusermount3 -u %s\n",
                         dir.c_str(), dir.c_str());
        else
            std::fprintf(stderr, "vornalux-sim: mount point %s: %s\n", dir.c_str(),
                         std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "vornalux-sim: mount point %s is not a directory\n", dir.c_str());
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
    if (options.help) {
        std::fputs(vxtool::usage_text().c_str(), stdout);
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
