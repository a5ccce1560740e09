#!/bin/bash
# Builds the QEMU the Raspberry Pi machines run on: Debian trixie's qemu source with the
# project's patches (tests/kernel/qemu/*.patch, applied in name order), only
# qemu-system-aarch64. Stock QEMU's Pi GPIO model has no inputs and no event detection, so
# a Pi's edge interrupts never fire there; the patches give it those (and more devices).
#
# The binary runs on the bookworm host with the host's own libraries, so it is built in a
# minimal bookworm root (its compilers and -dev packages, never the host's) into which
# trixie's source is fetched through a deb-src line of the root's own apt; the root has no
# trixie binaries. Cached under VXK_CACHE/qemu/VERSION-PATCHHASH/; the build tree of a
# version is kept, so that a change of the patches rebuilds only what they touch.
#
# Usage: qemu-build.sh [--jobs N]   Prints the binary's path on stdout, nothing else.
# Two runs at once are safe: the cache is locked while it is filled.
set -eu -o pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
cache=${VXK_CACHE:-/var/cache/vornalux-kmod}/qemu
mirror=http://deb.debian.org/debian
jobs=$(nproc)
[ "${1:-}" != --jobs ] || jobs=$2
. "$here/lib/in_root.sh"

log() { echo "qemu-build: $*" >&2; }

patches=("$top"/tests/kernel/qemu/*.patch)
[ -f "${patches[0]}" ] || { log "no patches in tests/kernel/qemu"; exit 1; }
patch_hash=$(cat "${patches[@]}" | sha256sum | cut -c1-12)

# What the root builds with: the compilers, configure's Python and meson (1.5 or later, from
# bookworm-backports: Debian's source leaves out the one QEMU bundles), and the libraries a
# headless aarch64 system emulator needs.
BUILD_PACKAGES="gcc g++ make ninja-build pkg-config python3 python3-venv meson/bookworm-backports
    flex bison libglib2.0-dev libpixman-1-dev libfdt-dev zlib1g-dev dpkg-dev xz-utils"

mkdir -p "$cache"
exec 9>"$cache/.lock"
if ! flock -n 9; then
    log "waiting for another run's QEMU build to finish"
    flock 9
fi

root=$cache/root
# Runs a command in a root (the build root by default) with the host's resolver.
in_build_root() {
    local r=${VX_ROOT:-$root}
    cp /etc/resolv.conf "$r/etc/resolv.conf" 2>/dev/null || true
    in_root "$r" "${VX_BIND:-}" env -i DEBIAN_FRONTEND=noninteractive LC_ALL=C HOME=/root \
        PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

# The bookworm root, with trixie's sources listed for apt-get source only.
make_root() {
    local tmp=$cache/root.tmp
    [ ! -f "$root/.complete" ] || return 0
    log "debootstrap bookworm (the QEMU build root)"
    rm -rf --one-file-system "$tmp"
    debootstrap --variant=minbase bookworm "$tmp" "$mirror" >"$cache/root.log" 2>&1 ||
        { tail -n 20 "$cache/root.log" >&2; log "debootstrap failed"; exit 1; }
    echo "deb $mirror bookworm-backports main" >"$tmp/etc/apt/sources.list.d/backports.list"
    echo "deb-src $mirror trixie main" >"$tmp/etc/apt/sources.list.d/trixie-src.list"
    # shellcheck disable=SC2086 # the package list
    VX_ROOT=$tmp in_build_root sh -ec 'apt-get -qq update
        apt-get -qq install -y --no-install-recommends "$@" >/dev/null
        apt-get clean' sh $BUILD_PACKAGES >>"$cache/root.log" 2>&1 ||
        { tail -n 20 "$cache/root.log" >&2; log "the build root's packages failed"; exit 1; }
    touch "$tmp/.complete"
    rm -rf --one-file-system "$root"
    mv "$tmp" "$root"
}

# trixie's qemu source, unpacked once per version under $cache/src-VERSION.
fetch_source() { # -> version (without its epoch)
    local version stamp dir
    stamp=$cache/apt-updated
    if [ ! -f "$stamp" ] || [ -n "$(find "$stamp" -mmin +1440)" ]; then
        in_build_root apt-get -qq update >&2
        touch "$stamp"
    fi
    version=$(in_build_root apt-cache showsrc qemu | awk '/^Version:/ { print $2 }' |
        sort -V | tail -n1)
    [ -n "$version" ] || { log "no qemu source in trixie"; exit 1; }
    # Folders are named without the epoch: QEMU's configure refuses a colon in its path.
    dir=${version#*:}
    if [ ! -f "$cache/src-$dir/.complete" ]; then
        log "apt-get source qemu=$version"
        in_build_root sh -ec 'rm -rf /var/tmp/qsrc && mkdir /var/tmp/qsrc && cd /var/tmp/qsrc &&
            apt-get -qq -o APT::Sandbox::User=root source "qemu=$1" >/dev/null' sh "$version" >&2
        rm -rf "$cache/src-$dir"
        mv "$(find "$root/var/tmp/qsrc" -mindepth 1 -maxdepth 1 -type d -name 'qemu-*')" \
            "$cache/src-$dir"
        rm -rf "$root/var/tmp/qsrc"
        touch "$cache/src-$dir/.complete"
    fi
    echo "$dir"
}

# The files a set of patches touches (their "+++ b/PATH" lines).
patched_files() { sed -n 's|^+++ b/\([^[:space:]]*\).*|\1|p' "$@" | sort -u; }

# The version's build tree with exactly these patches applied: the files an earlier set
# touched are put back from the source (with a new time, so that ninja rebuilds them).
prepare_tree() { # version -> tree
    local src=$cache/src-$1 tree=$cache/work-$1 f
    if [ ! -d "$tree" ]; then
        cp -a "$src" "$tree.tmp" && mv "$tree.tmp" "$tree"
        mkdir -p "$tree/.vx-applied"
    fi
    for f in $( (cat "$tree"/.vx-applied/*.patch 2>/dev/null || true) | patched_files /dev/stdin); do
        if [ -f "$src/$f" ]; then cp "$src/$f" "$tree/$f"; else rm -f "$tree/$f"; fi
    done
    rm -f "$tree"/.vx-applied/*.patch
    for f in "${patches[@]}"; do
        patch -s -p1 -d "$tree" <"$f" >&2 || { log "$(basename "$f") does not apply"; exit 1; }
        cp "$f" "$tree/.vx-applied/"
    done
    echo "$tree"
}

build() { # version tree out
    local t0
    t0=$(date +%s)
    if [ ! -f "$2/build/build.ninja" ]; then
        log "configure (aarch64 system emulator only)"
        VX_BIND=$2 in_build_root sh -ec 'cd "$1" && mkdir -p build && cd build && ../configure \
                --target-list=aarch64-softmmu --disable-install-blobs --disable-docs \
                --disable-user --disable-tools --disable-guest-agent --disable-gtk \
                --disable-sdl --disable-vnc --disable-opengl --disable-virglrenderer \
                --disable-spice --disable-curses --disable-gnutls --disable-nettle \
                --disable-gcrypt --disable-libusb --disable-usb-redir --disable-capstone \
                --disable-slirp --disable-werror --disable-download' sh "$2" \
            >"$cache/configure-$1.log" 2>&1 ||
            { tail -n 30 "$cache/configure-$1.log" >&2; log "configure failed"; exit 1; }
    fi
    log "ninja qemu-system-aarch64 ($jobs jobs)"
    VX_BIND=$2 in_build_root ninja -C "$2/build" -j "$jobs" qemu-system-aarch64 >"$cache/build-$1.log" 2>&1 ||
        { grep -E 'error|FAILED' "$cache/build-$1.log" | head -n 30 >&2; log "build failed"; exit 1; }
    mkdir -p "$3.tmp"
    cp "$2/build/qemu-system-aarch64" "$3.tmp/"
    rm -rf "$3" && mv "$3.tmp" "$3"
    log "built in $(($(date +%s) - t0)) s"
}

make_root
version=$(fetch_source)
out=$cache/$version-$patch_hash
if [ ! -x "$out/qemu-system-aarch64" ]; then
    tree=$(prepare_tree "$version")
    build "$version" "$tree" "$out"
fi
# Built in a root of the host's release: the host's libraries serve it.
if ldd "$out/qemu-system-aarch64" | grep -q 'not found'; then
    ldd "$out/qemu-system-aarch64" | grep 'not found' >&2
    log "the host lacks libraries the QEMU build needs"
    exit 1
fi
echo "$out/qemu-system-aarch64"
