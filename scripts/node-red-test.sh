#!/bin/sh
# The Node-RED nodes (tools/node-red) under their own tests, `npm test`, against a build's
# simulator and client: their npm packages installed from the lock file by `npm ci`, from
# npm's cache where it holds them, so that a warm run needs no network.
#   scripts/node-red-test.sh [BUILD_DIR]     default: build/ at the top of the tree
# Environment: VX_NPM_CACHE (default /var/cache/vornalux-npm), npm's cache.
# Exit status 77: no /dev/fuse, the simulated board cannot be mounted (nothing was run).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cache=${VX_NPM_CACHE:-/var/cache/vornalux-npm}
fail() { # status message
    echo "node-red-test: $2" >&2
    exit "$1"
}
for program in node npm; do
    command -v $program >/dev/null ||
        fail 1 "$program is missing (scripts/install-deps.sh test installs it)"
done
# Before npm ci, which would fetch the packages for nothing.
[ -e /dev/fuse ] || fail 77 "no /dev/fuse: the simulated board cannot be mounted"
[ -x "$build/bin/vornalux-sim" ] || fail 1 "no simulator in $build/bin"
cd "$top/tools/node-red"
npm ci --cache "$cache" --prefer-offline --no-audit --no-fund --loglevel=error
VORNALUX_SIM="$build/bin/vornalux-sim" VORNALUXCTL="$build/bin/vornaluxctl" npm test
