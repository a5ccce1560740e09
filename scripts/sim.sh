#!/bin/sh
# Builds the simulator and starts a simulated board: scripts/sim.sh [vornalux-sim options]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh" build
cmake -S "$top" -B "$build" -G Ninja >/dev/null
ninja -C "$build" vornalux-sim
exec "$build/tools/vornalux-sim" "$@"
