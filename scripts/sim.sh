#!/bin/sh
# Builds both tools and starts a simulated board: scripts/sim.sh [vornalux-sim options]
# vornaluxctl is then build/bin/vornaluxctl; `cmake --install build` puts both
# on the PATH (/usr/local/bin).
# Environment: BUILD_DIR (default <repo>/build), JOBS (parallel build jobs, default ninja's).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/install-deps.sh" build
cmake -S "$top" -B "$build" -G Ninja >/dev/null
ninja -C "$build" ${JOBS:+-j "$JOBS"} vornalux-sim vornaluxctl
exec "$build/bin/vornalux-sim" "$@"
