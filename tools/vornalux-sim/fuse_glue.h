// Serves a SimTree through FUSE (libfuse3, low-level API) the way sysfs serves attribute
// files: no page cache, one show per read from offset 0, one store per write call, and
// poll() waking on the driver's change notifications.
#pragma once

#include <functional>
#include <string>

#include "tools/vornalux-sim/sim_tree.h"

namespace vxtool {

// Keeps SIGINT, SIGTERM and SIGHUP away from the threads started after this call (the
// simulated kernel's): call it before any thread starts. serve_tree takes them again in the
// main thread, where the loop can see them.
void hold_stop_signals();

// Why FUSE cannot be used here, or empty when /dev/fuse can be opened.
std::string fuse_unavailable_reason();

// Mounts tree on dir and serves it until SIGINT, SIGTERM or SIGHUP, or an external
// unmount; then unmounts. A stop signal that finds writes running is answered at once with
// what is waited for, and the loop ends when they have returned (tools/vornalux-sim/
// stop_gate.h). on_ready runs once the mount is live. Returns 0 after a clean stop,
// non-zero (with a message on stderr) when the mount failed.
int serve_tree(SimTree &tree, const std::string &dir, const std::function<void()> &on_ready);

} // namespace vxtool
