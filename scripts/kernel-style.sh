#!/bin/bash
# Holds the kernel C (the shim in linux/ and the test board in tests/kernel/testboard/) to
# the kernel's own checks:
#  - clang-format with the kernel's settings (linux/.clang-format): the files are as it
#    leaves them, so that a reformat after a merge changes nothing but the merge;
#  - checkpatch.pl --strict, from Debian's linux-source package (only the script and its
#    data files are kept, in the cache), but for what an out-of-tree module built for
#    several kernels needs (allowed(), below);
#  - sparse (C=2) over a build of both modules against the main target's headers
#    (x86-6.12), lock annotations included: no warning.
# Usage: scripts/kernel-style.sh [--format]   --format: reformat the files first
# Environment: VXK_CACHE (default /var/cache/vornalux-kmod), VXK_KMOD_BUILD (default
# build-kmod in the tree).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cache=${VXK_CACHE:-/var/cache/vornalux-kmod}
source_package=linux-source-6.12
tools="$cache/kernel-style/$source_package"
out=${VXK_KMOD_BUILD:-$top/build-kmod}/style
. "$top/scripts/lib/apt.sh"

say() { echo "kernel-style: $*"; }
status=0

# checkpatch and its data, extracted once from the source package's tarball.
fetch_checkpatch() {
    [ ! -f "$tools/.complete" ] || return 0
    mkdir -p "$cache/kernel-style"
    exec 8>"$cache/kernel-style/.lock"
    flock 8
    [ ! -f "$tools/.complete" ] || return 0
    local tmp
    tmp=$(mktemp -d "$cache/kernel-style/.fetch.XXXXXX")
    (cd "$tmp" && apt-get download -qq "$source_package" >/dev/null 2>&1) ||
        { rm -rf "$tmp"; say "cannot download $source_package"; exit 1; }
    dpkg-deb --fsys-tarfile "$tmp"/*.deb | tar -xO "./usr/src/$source_package.tar.xz" |
        tar -xJ -C "$tmp" "$source_package/scripts/checkpatch.pl" \
            "$source_package/scripts/spelling.txt" "$source_package/scripts/const_structs.checkpatch"
    rm -rf "$tools"
    mv "$tmp/$source_package" "$tools"
    rm -rf "$tmp"
    touch "$tools/.complete"
}

# The findings an out-of-tree module built for several kernels cannot avoid:
#  - LINUX_VERSION_CODE, and the comparisons of it with KERNEL_VERSION(), which checkpatch
#    also takes for a constant on the left: the module is built for 6.1 to the newest;
#  - CONST_STRUCT in vxk_drivers.c: the device-tree match tables are filled when a driver
#    registers, from its compatible strings, which the shim does not know before.
allowed() { # file line type
    case $3 in
    LINUX_VERSION_CODE) return 0 ;;
    CONSTANT_COMPARISON) sed -n "$2p" "$1" | grep -q LINUX_VERSION_CODE ;;
    CONST_STRUCT) [ "$1" = linux/vxk_drivers.c ] ;;
    *) return 1 ;;
    esac
}

missing=$(missing_packages sparse clang-format)
[ -z "$missing" ] || apt_get install -y -qq --no-install-recommends $missing >/dev/null
fetch_checkpatch
cd "$top"
mapfile -t files < <(git ls-files 'linux/*.[ch]' 'tests/kernel/testboard/*.[ch]')
mkdir -p "$out"

# ---- clang-format --------------------------------------------------------------------------
[ "${1:-}" != --format ] || clang-format -i --style=file "${files[@]}"
if clang-format --dry-run -Werror --style=file "${files[@]}" >"$out/format.log" 2>&1; then
    say "clang-format: every file as the kernel's settings leave it"
else
    grep -E '^[^ ]+:[0-9]+:[0-9]+: error' "$out/format.log" | sed 's/: error: .*//' | sort -u |
        head -20
    say "clang-format: the files above differ from the kernel's style"
    say "(scripts/kernel-style.sh --format reformats them)"
    status=1
fi

# ---- checkpatch ------------------------------------------------------------------------------
"$tools/scripts/checkpatch.pl" --strict --no-tree --terse --show-types --no-summary -f \
    "${files[@]}" >"$out/checkpatch.log" 2>&1 || true
findings=0
while IFS= read -r finding; do
    file=${finding%%:*}
    rest=${finding#*:}
    line=${rest%%:*}
    type=$(echo "$finding" | sed -nE 's/^[^:]+:[0-9]+: (ERROR|WARNING|CHECK):([A-Z0-9_]+):.*/\2/p')
    [ -n "$type" ] || continue
    allowed "$file" "$line" "$type" && continue
    echo "$finding"
    findings=$((findings + 1))
done <"$out/checkpatch.log"
if [ $findings -eq 0 ]; then
    say "checkpatch --strict: clean but for the allowed findings of a multi-kernel module"
else
    say "checkpatch --strict: $findings findings (above)"
    status=1
fi

# ---- sparse ------------------------------------------------------------------------------------
read -r _ kdir _ _ root < <("$top/scripts/kernel-fetch.sh" x86-6.12)
[ "$root" = / ] || { say "sparse: x86-6.12 is expected to build on the host"; exit 1; }
if make -s -C "$top/linux" KDIR="$kdir" BUILD_DIR="$out/sparse" C=2 CHECK=sparse all \
    >"$out/sparse.log" 2>&1 && ! grep -q 'warning:\|error:' "$out/sparse.log"; then
    say "sparse: no warning over both modules"
else
    grep 'warning:\|error:' "$out/sparse.log" | head -30 || tail -20 "$out/sparse.log"
    say "sparse: findings (above)"
    status=1
fi
exit $status
