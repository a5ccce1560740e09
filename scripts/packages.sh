#!/bin/sh
# Builds the Debian packages from this tree: vornalux-dkms, vornalux-tools, vornalux-mqtt,
# vornalux-sim, libvornalux0, libvornalux-dev, python3-vornalux.
#   scripts/packages.sh [--fresh-root] [OUT]   OUT: where the .deb files go (default: build-deb/)
#   --fresh-root   build in a Debian bookworm root that holds nothing but the base system,
#                  build-essential, dpkg-dev and the packages' Build-Depends (made with
#                  debootstrap and kept in FRESH_ROOT_CACHE, default /var/cache/vornalux-packages;
#                  needs root): a build dependency that debian/control lacks fails the build,
#                  as on a fresh builder, instead of being taken from this machine
# Without it, installs the Build-Depends this machine lacks (apt-get build-dep) and builds
# here. Either way a copy of the tree is built with dpkg-buildpackage -b -us -uc, and the
# result checked with lintian (any error or warning fails; the packaging explains each one
# it overrides).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
fresh=0
[ "${1:-}" != --fresh-root ] || { fresh=1; shift; }
out=$(mkdir -p "${1:-$top/build-deb}" && cd "${1:-$top/build-deb}" && pwd)
version=$(cat "$top/VERSION")
jobs=${JOBS:-$(nproc)}

say() { echo "packages: $*"; }
. "$top/scripts/lib/apt.sh"

install_missing() { # package...
    missing=$(missing_packages "$@")
    [ -n "$missing" ] || return 0
    say "installing$missing"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends $missing >/dev/null
}

# dpkg-buildpackage writes next to the source folder: the copy is built in a folder of its
# own, of the files git knows (tracked or new, not ignored), or of everything but build folders
# and the Node-RED nodes' npm packages.
copy_tree() { # destination
    mkdir -p "$1"
    if git -C "$top" rev-parse --show-toplevel >/dev/null 2>&1; then
        (cd "$top" && git ls-files -z --cached --others --exclude-standard |
            xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
            tar -c --null -T - -f -) | tar -x -C "$1"
    else
        tar -c -C "$top" --exclude='./build*' --exclude='./tools/node-red/node_modules' . |
            tar -x -C "$1"
    fi
}

# A failed configure ends its log with CMake's cache and error log: the first errors first.
build_failed() {
    grep -E -m 5 -A 2 'CMake Error|error:' "$out/build.log" || true
    echo "..."
    tail -n 15 "$out/build.log"
    say "dpkg-buildpackage failed (log: $out/build.log)"
    exit 1
}

# Builds in OUT/src on this machine, with the Build-Depends installed here.
build_here() {
    install_missing dpkg-dev build-essential lintian
    src="$out/src/vornalux-$version"
    rm -rf "$out/src"
    copy_tree "$src"
    if ! (cd "$src" && dpkg-checkbuilddeps) >/dev/null 2>&1; then
        say "installing the Build-Depends this machine lacks"
        apt_get update -qq
        apt_get build-dep -y -qq --no-install-recommends "$src" >/dev/null
    fi
    (cd "$src" && dpkg-buildpackage -b -us -uc -j"$jobs" >"$out/build.log" 2>&1) || build_failed
    mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out/"
    rm -rf "$out/src"
}

# Builds in the fresh root's /build, one run at a time (a lock on its cache).
build_in_fresh_root() {
    [ "$(id -u)" = 0 ] || { say "--fresh-root needs root (debootstrap, chroot)"; exit 1; }
    install_missing debootstrap lintian
    . "$top/scripts/lib/in_root.sh"
    . "$top/scripts/lib/fresh_build_root.sh"
    mkdir -p "$fresh_root_cache"
    exec 8>"$fresh_root_cache/lock"
    flock 8
    fresh_root_for "$top/debian/control"
    rm -rf "$fresh_root/build"
    copy_tree "$fresh_root/build/vornalux-$version"
    fresh_root_build "/build/vornalux-$version" "$jobs" >"$out/build.log" 2>&1 || build_failed
    mv "$fresh_root"/build/*.deb "$fresh_root"/build/*.changes "$fresh_root"/build/*.buildinfo "$out/"
    rm -rf "$fresh_root/build"
    exec 8>&-
}

rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
if [ $fresh = 1 ]; then build_in_fresh_root; else build_here; fi

changes=$(ls "$out"/vornalux_*.changes)
status=0
lintian --fail-on error,warning --info "$changes" >"$out/lintian.log" 2>&1 || status=$?
grep -E '^[EWIP]: ' "$out/lintian.log" || true
[ $status = 0 ] || { say "lintian found errors or warnings (above)"; exit 1; }
where="built here"
[ $fresh = 0 ] || where="built in a fresh root from the Build-Depends alone"
say "$(cd "$out" && ls ./*.deb | tr '\n' ' ')in $out ($where); lintian: no error, no warning"
