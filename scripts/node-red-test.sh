#!/bin/sh
# The Node-RED nodes (tools/node-red) under their own tests, `npm test`, against a build's
# simulator and client: their npm packages installed from the lock file by `npm ci`, from
# npm's cache where it holds them, so that a warm run needs no network.
#   scripts/node-red-test.sh [BUILD_DIR]     default: build/ at the top of the tree
# Environment: VX_NPM_CACHE (default /var/cache/vornalux-npm), npm's cache.
# Exit status 77: no /dev/fuse, the simulated board cannot be mounted (nothing was run);
#             75: npm's cache lacks the packages and the registry cannot be reached.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd) # the tests run from tools/node-red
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
# The system's certificate authorities as well as Node's own: behind a TLS-inspecting proxy
# the registry's certificate is signed by an authority of the machine's.
ca=/etc/ssl/certs/ca-certificates.crt
[ -n "${NODE_EXTRA_CA_CERTS:-}" ] || [ ! -f $ca ] || export NODE_EXTRA_CA_CERTS=$ca
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! npm ci --cache "$cache" --prefer-offline --no-audit --no-fund --loglevel=error 2>"$log"; then
    cat "$log" >&2
    grep -Eq 'code (E(NOTFOUND|CONNREFUSED|CONNRESET|TIMEDOUT|AI_AGAIN|NETUNREACH)|SELF_SIGNED_CERT_IN_CHAIN|UNABLE_TO_GET_ISSUER_CERT_LOCALLY|UNABLE_TO_VERIFY_LEAF_SIGNATURE)' "$log" &&
        fail 75 "npm's cache lacks the packages and the registry could not be reached"
    fail 1 "npm ci failed"
fi
VORNALUX_SIM="$build/bin/vornalux-sim" VORNALUXCTL="$build/bin/vornaluxctl" npm test
