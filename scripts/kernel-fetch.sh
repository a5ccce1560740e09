#!/bin/bash
# Brings in everything the kernel test run needs on a Debian bookworm machine:
#  - host tools through apt-get (QEMU, busybox, cross compilers, dtc),
#  - Debian's kernel images and headers, downloaded and unpacked with dpkg -x into a
#    cache (never installed: the arm64 headers would otherwise pull the host compilers
#    out, and a kernel image has no business on the host).
#
# Usage: kernel-fetch.sh [TARGET...]   TARGET: x86-6.12 x86-6.1 arm64-6.12 (default: all)
# Prints nothing on stdout but "TARGET KDIR KERNEL_IMAGE BUSYBOX" lines, one per target,
# so that callers can read the paths (BUSYBOX: a static busybox for the target's machine).
# Environment: VXK_CACHE (default /var/cache/vornalux-kmod), VXK_NO_APT=1 to skip apt-get.
set -eu

cache=${VXK_CACHE:-/var/cache/vornalux-kmod}
targets=${*:-x86-6.12 x86-6.1 arm64-6.12}
mkdir -p "$cache/debs" "$cache/root"
. "$(dirname "$0")/lib/apt.sh"

log() { echo "kernel-fetch: $*" >&2; }

# Two test runs on one machine share the cache: one fetches while the other waits, so that
# neither sees a tree the other has half unpacked.
exec 9>"$cache/.lock"
if ! flock -n 9; then
    log "waiting for another run's fetch to finish"
    flock 9
fi

setup_apt() {
    changed=0
    if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        log "adding the bookworm-backports suite"
        cat >/etc/apt/sources.list.d/bookworm-backports.sources <<'EOF'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        changed=1
    fi
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        # Only lets apt see arm64 package lists; nothing arm64 is installed.
        $apt_sudo flock "$apt_lock" dpkg --add-architecture arm64
        changed=1
    fi
    stamp="$cache/apt-updated"
    if [ $changed = 1 ] || [ ! -f "$stamp" ] || [ -n "$(find "$stamp" -mmin +1440)" ]; then
        log "apt-get update"
        apt_get update >&2
        touch "$stamp"
    fi
    tools="qemu-system-x86 qemu-system-arm cpio gzip gcc-aarch64-linux-gnu
           g++-aarch64-linux-gnu device-tree-compiler kmod xz-utils bc flex bison libelf-dev
           libssl-dev"
    missing=""
    for p in $tools; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing="$missing $p"
    done
    if [ -n "$missing" ]; then
        log "installing$missing"
        apt_get install -y --no-install-recommends $missing >&2
    fi
}

# The newest version of a meta package, from backports (bpo) or from bookworm itself.
meta_version() { # package want_bpo
    apt-cache madison "$1" | awk -v bpo="$2" '
        { v = $3; if ((bpo == 1) == (v ~ /bpo/)) { print v; exit } }'
}

# The concrete package a meta package of that version depends on.
meta_target() { # package version
    apt-cache depends "$1=$2" | awk '/Depends:/ { print $2; exit }'
}

# The framework cores that Debian builds as modules (watchdog core, event devices, LED
# triggers), unpacked into lib/modules/<release>/vxt-keep/ for the test machines.
KEEP_MODULES="drivers/watchdog/watchdog drivers/input/evdev drivers/leds/trigger/ledtrig-timer
    drivers/leds/trigger/ledtrig-heartbeat"
keep_modules() {
    for tree in "$cache"/root/lib/modules/*/kernel; do
        [ -d "$tree" ] || continue
        keep="${tree%/kernel}/vxt-keep"
        mkdir -p "$keep"
        for m in $KEEP_MODULES; do
            for f in "$tree/$m".ko*; do
                [ -f "$f" ] || continue
                case $f in
                *.xz) xz -dc "$f" >"$keep/${m##*/}.ko" ;;
                *.zst) zstd -qdc "$f" >"$keep/${m##*/}.ko" ;;
                *.gz) gzip -dc "$f" >"$keep/${m##*/}.ko" ;;
                *) cp "$f" "$keep/${m##*/}.ko" ;;
                esac
            done
        done
    done
}

# The folder of a kernel image's kept modules.
keep_dir() { # kernel-image path
    echo "$cache/root/lib/modules/$(basename "$1" | sed 's/^vmlinuz-//')/vxt-keep"
}

# An image unpacked before the modules were kept is unpacked again.
fetch_unpack() { # package[:arch]
    name=$1
    if [ -f "$cache/debs/$name.unpacked" ]; then
        case $name in
        linux-image-*)
            release=${name#linux-image-}
            release=${release%%:*}
            [ ! -d "$cache/root/lib/modules/${release%-unsigned}/vxt-keep" ] || return 0
            ;;
        *) return 0 ;;
        esac
    fi
    log "downloading $name"
    (cd "$cache/debs" && rm -f "${name%%:*}"_*.deb && apt-get -o APT::Sandbox::User=root download "$name" >&2)
    deb=$(ls "$cache/debs/${name%%:*}"_*.deb | head -n1)
    dpkg -x "$deb" "$cache/root"
    rm -f "$deb" # the unpacked tree is what is kept
    keep_modules
    # Nothing else runs the images' own modules (the test machines need built-in features
    # and the framework cores vornalux.ko links against).
    rm -rf "$cache"/root/lib/modules/*/kernel
    # An architecture's header Makefile includes the common one by its installed path. The
    # first package unpacked on a new machine is an image: there is no Makefile yet.
    for mk in "$cache"/root/usr/src/linux-headers-*/Makefile; do
        [ -f "$mk" ] || continue
        sed -i "s|^include /usr/src/|include $cache/root/usr/src/|" "$mk"
    done
    touch "$cache/debs/$name.unpacked"
}

# Headers and kbuild for a header package; the kbuild is always the host's (amd64) build:
# its programs run on the build machine.
fetch_headers() { # headers-package[:arch]
    fetch_unpack "$1"
    for dep in $(apt-cache depends "$1" | awk '/Depends:/ { print $2 }' |
        grep -E '^linux-(headers-.*-common|kbuild-)' | sed 's/:.*//'); do
        fetch_unpack "$dep"
    done
}

resolve_target() { # target -> sets arch_suffix, bpo
    case $1 in
        x86-6.12) arch=amd64; bpo=1 ;;
        x86-6.1) arch=amd64; bpo=0 ;;
        arm64-6.12) arch=arm64; bpo=1 ;;
        *) log "unknown target $1"; exit 2 ;;
    esac
    if [ $arch = amd64 ]; then qual=""; else qual=":arm64"; fi
}

# The static busybox of one architecture, unpacked into a folder of its own.
fetch_busybox() { # arch
    dir="$cache/busybox-$1"
    if [ ! -x "$dir/bin/busybox" ]; then
        log "downloading busybox-static:$1"
        rm -rf "$dir.tmp" && mkdir -p "$dir.tmp"
        (cd "$dir.tmp" && apt-get -o APT::Sandbox::User=root download "busybox-static:$1" >&2)
        dpkg -x "$dir.tmp"/busybox-static_*.deb "$dir"
        rm -rf "$dir.tmp"
    fi
    echo "$dir/bin/busybox"
}

[ "${VXK_NO_APT:-0}" = 1 ] || setup_apt

for t in $targets; do
    # apt-cache takes seconds per call: a target resolved since the last list update and
    # still unpacked is taken as it is.
    resolved="$cache/resolved-$t"
    if [ -f "$resolved" ] && [ ! "$cache/apt-updated" -nt "$resolved" ] &&
        [ -f "$(awk '{ print $2 "/Makefile" }' "$resolved")" ] &&
        [ -f "$(awk '{ print $3 }' "$resolved")" ] && [ -x "$(awk '{ print $4 }' "$resolved")" ] &&
        [ -d "$(keep_dir "$(awk '{ print $3 }' "$resolved")")" ]; then
        cat "$resolved"
        continue
    fi
    resolve_target "$t"
    ver=$(meta_version "linux-image-$arch$qual" $bpo)
    [ -n "$ver" ] || { log "no linux-image-$arch for $t"; exit 1; }
    image=$(meta_target "linux-image-$arch$qual" "$ver")
    headers=$(meta_target "linux-headers-$arch$qual" "$ver")
    image=${image%%:*}
    headers=${headers%%:*}
    fetch_unpack "$image$qual"
    fetch_headers "$headers$qual"
    release=${image#linux-image-}
    release=${release%-unsigned}
    kdir="$cache/root/usr/src/linux-headers-$release"
    kimage="$cache/root/boot/vmlinuz-$release"
    busybox=$(fetch_busybox $arch)
    [ -f "$kdir/Makefile" ] || { log "no headers at $kdir"; exit 1; }
    [ -f "$kimage" ] || { log "no kernel image at $kimage"; exit 1; }
    echo "$t $kdir $kimage $busybox" | tee "$resolved"
done
