#!/bin/bash
# Builds a debug kernel from Debian's own kernel source for the kernel test run: Debian
# ships no kernel with KASAN, lockdep or KCSAN. The source is the linux-source package of
# the target's suite (the version the release's kernels are built from); the configuration
# is tinyconfig with tests/kernel/debug/base.config (what the suite needs, built in) and the
# target's own fragment, tests/kernel/debug/FLAVOUR.config (its checkers). Every option the
# fragments set is checked in the result: one Kconfig dropped silently would leave a
# checker out without a word.
#
# Usage: kernel-build.sh [--cached] TARGET SUITE FLAVOUR   (a row of tests/kernel/targets)
#        kernel-build.sh --missing
# Prints "KDIR KERNEL_IMAGE": the build tree, against which modules are built (its
# Module.symvers included), and the kernel image; with --cached prints nothing and only
# says by its status whether that kernel is built already. --missing prints the debug
# targets of tests/kernel/targets whose kernel is not built yet.
# The build is cached in VXK_CACHE (default /var/cache/vornalux-kmod)/debug, keyed on the
# source version, the fragments' options and the compiler; it is locked, so that two runs
# on one machine share one build. VXK_BUILD_JOBS: make's jobs (default: the processors
# this process may use, so that taskset limits it).
set -eu -o pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VXK_CACHE:-/var/cache/vornalux-kmod}
fragments="$root/tests/kernel/debug"
cached_only=0
if [ "${1:-}" = --missing ]; then
    . "$root/scripts/lib/targets.sh"
    target_table | awk '$5 == "debug" { print $1, $2, $4 }' | while read -r t s f; do
        "$0" --cached "$t" "$s" "$f" || echo "$t"
    done | tr '\n' ' ' | sed 's/ $//'
    exit 0
fi
[ "${1:-}" != --cached ] || { cached_only=1; shift; }
[ $# = 3 ] || { echo "usage: kernel-build.sh [--cached] TARGET SUITE FLAVOUR" >&2; exit 2; }
target=$1 suite=$2 flavour=$3
series=${target##*-}
configs="$fragments/base.config $fragments/$flavour.config"

log() { echo "kernel-build: $*" >&2; }

for c in $configs; do [ -f "$c" ] || { log "no configuration fragment $c"; exit 2; }; done

# The source version the suite's kernels of that series come from (backports: ~bpo).
source_version() {
    apt-cache madison "linux-source-$series" | awk -v bpo="$([ "$suite" = bookworm ] || echo 1)" '
        { v = $3; if ((bpo == 1) == (v ~ /bpo/)) { print v; exit } }'
}
version=$(source_version)
[ -n "$version" ] || { log "no linux-source-$series in $suite"; exit 1; }
# The options alone: a comment changed in a fragment builds nothing again.
key=$( { echo "$version"; grep -h '^CONFIG_' $configs; gcc --version | head -n1; } |
    sha256sum | cut -c1-16)
dir="$cache/debug/$target/$key"

built() { [ -f "$dir/.complete" ]; }
print_result() { echo "$dir/build $(ls "$dir"/boot/vmlinuz-*)"; }

if [ $cached_only = 1 ]; then built; exit; fi
if built; then print_result; exit 0; fi

mkdir -p "$cache/debug"
exec 8>"$cache/debug/.lock"
if ! flock -n 8; then
    log "waiting for another run's kernel build to finish"
    flock 8
fi
if built; then print_result; exit 0; fi

# Unpacked once per version, shared by every debug kernel; moved into place when complete.
src="$cache/debug/src/linux-source-$series-$version"
if [ ! -f "$src/.complete" ]; then
    log "downloading linux-source-$series $version"
    rm -rf "$src" "$src.tmp" && mkdir -p "$src.tmp"
    (cd "$src.tmp" && apt-get -o APT::Sandbox::User=root download \
        "linux-source-$series=$version" >&2)
    dpkg -x "$src.tmp"/linux-source-*.deb "$src.tmp/deb"
    tar -C "$src.tmp" -xaf "$src.tmp"/deb/usr/src/linux-source-"$series".tar.*
    mv "$src.tmp/linux-source-$series" "$src"
    rm -rf "$src.tmp"
    touch "$src/.complete"
fi

# Every option line of the fragments, as the configuration must show it ("=n": unset).
check_config() { # .config
    local line name status=0
    while read -r line; do
        name=${line%%=*}
        case $line in
        *=n) ! grep -q "^$name=" "$1" || { log "$name is set: $(grep "^$name=" "$1")"; status=1; } ;;
        *) grep -qxF "$line" "$1" || { log "$line did not take: $(grep "^$name=" "$1" ||
            echo "not set")"; status=1; } ;;
        esac
    done < <(cat $configs | grep -E '^CONFIG_')
    return $status
}

# Built where it stays (a kernel build tree is not meant to move); a build that did not
# complete is started again from nothing. Other keys' builds stay: a tree of another
# configuration (another branch's) finds its own kernel still there.
rm -rf "$dir" && mkdir -p "$dir/build"
build_log="$dir/build.log"
jobs=${VXK_BUILD_JOBS:-$(nproc)}
started=$(date +%s)
log "building $target ($flavour) from linux-source-$series $version with $jobs jobs"
{
    make -C "$src" O="$dir/build" tinyconfig
    cat $configs >>"$dir/build/.config"
    make -C "$src" O="$dir/build" olddefconfig
} >"$build_log" 2>&1 || { tail -n 20 "$build_log" >&2; log "configuration failed"; exit 1; }
check_config "$dir/build/.config" || { log "the configuration lacks options (above)"; exit 1; }
make -C "$src" O="$dir/build" -j"$jobs" bzImage modules >>"$build_log" 2>&1 ||
    { tail -n 40 "$build_log" >&2; log "$target: kernel build failed"; exit 1; }
release=$(make -s -C "$src" O="$dir/build" kernelrelease)
mkdir -p "$dir/boot" "$dir/lib/modules/$release/vxt-keep"
cp "$dir/build/arch/x86/boot/bzImage" "$dir/boot/vmlinuz-$release"
# Every framework core is built in: nothing for the machine to load but the modules tested.
touch "$dir/lib/modules/$release/vxt-keep/.complete"
log "$target: built in $(($(date +%s) - started)) s with $jobs jobs"
touch "$dir/.complete"
print_result
