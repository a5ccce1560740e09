#!/bin/sh
# Builds the Debian packages from this tree: vornalux-dkms, vornalux-tools, vornalux-sim,
# libvornalux0, libvornalux-dev, python3-vornalux.
#   scripts/packages.sh [OUT]     OUT: where the .deb files go (default: build-deb/)
# Installs the build packages it lacks (apt-get), builds a copy of the tree with
# dpkg-buildpackage -b -us -uc, and checks the result with lintian (any error or warning
# fails; the packaging explains each one it overrides).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$top/build-deb}" && cd "${1:-$top/build-deb}" && pwd)
version=$(cat "$top/VERSION")

needed="dpkg-dev build-essential debhelper dh-dkms fakeroot lintian cmake ninja-build g++ pkgconf libfuse3-dev
        device-tree-compiler dh-python python3-dev python3-pybind11"
. "$top/scripts/lib/apt.sh"
missing=$(missing_packages $needed)
if [ -n "$missing" ]; then
    echo "packages: installing$missing"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends $missing >/dev/null
fi

# dpkg-buildpackage writes next to the source folder: build a copy inside OUT, of the
# files git knows (tracked or new, not ignored), or of everything but build folders.
src="$out/src/vornalux-$version"
rm -rf "$out/src" && mkdir -p "$src"
if git -C "$top" rev-parse --show-toplevel >/dev/null 2>&1; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard |
        xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
        tar -c --null -T - -f -) | tar -x -C "$src"
else
    tar -c -C "$top" --exclude='./build*' . | tar -x -C "$src"
fi
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
(cd "$src" && dpkg-buildpackage -b -us -uc -j"${JOBS:-$(nproc)}" >"$out/build.log" 2>&1) ||
    { tail -n 40 "$out/build.log"; echo "packages: dpkg-buildpackage failed (log: $out/build.log)"; exit 1; }
mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out/"
rm -rf "$out/src"

changes=$(ls "$out"/vornalux_*.changes)
status=0
lintian --fail-on error,warning --info "$changes" >"$out/lintian.log" 2>&1 || status=$?
grep -E '^[EWIP]: ' "$out/lintian.log" || true
[ $status = 0 ] || { echo "packages: lintian found errors or warnings (above)"; exit 1; }
echo "packages: $(cd "$out" && ls ./*.deb | tr '\n' ' ')in $out; lintian: no error, no warning"
