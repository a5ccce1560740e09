// What vornalux-sim says when a stop has to wait for writes that are running.
#pragma once

#include <string>
#include <vector>

#include "tools/vornalux-sim/sim_tree.h"

namespace vxtool {

// One line, naming each running write (paths in the tree) and, for a firmware install,
// the progress it has reached.
std::string stop_wait_notice(SimTree &tree, const std::string &mount,
                             const std::vector<std::string> &running);

} // namespace vxtool
