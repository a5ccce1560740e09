#!/bin/bash
# Brings in everything the kernel test run needs on a Debian bookworm machine:
#  - host tools through apt-get (QEMU, busybox, cross compilers, dtc, debootstrap),
#  - Debian's kernel images and headers, downloaded and unpacked with dpkg -x into a
#    cache (never installed: the arm64 headers would otherwise pull the host compilers
#    out, and a kernel image has no business on the host),
#  - for the kernels of later releases (trixie, unstable, experimental), a debootstrap
#    root of that release in the cache, with the release's own compilers: the module is
#    built inside it, as a user of that release would build it. The host's apt sources
#    never see those suites; each root has its own.
#  - the debug kernels, built from Debian's kernel source by scripts/kernel-build.sh (into
#    the same cache, under a lock of its own).
#
# Usage: kernel-fetch.sh [TARGET...]   TARGET: one of tests/kernel/targets (default: all
#        but the report-only ones)
# Prints nothing on stdout but "TARGET KDIR KERNEL_IMAGE BUSYBOX ROOT" lines, one per
# target: KDIR is the headers' path inside ROOT ("/" for the host), KERNEL_IMAGE and
# BUSYBOX (a static busybox for the target's machine) are paths on the host.
# Environment: VXK_CACHE (default /var/cache/vornalux-kmod), VXK_NO_APT=1 to skip the
# host's apt-get.
# Two runs at once are safe: the cache is locked while it is filled.
set -eu -o pipefail

cache=${VXK_CACHE:-/var/cache/vornalux-kmod}
mirror=http://deb.debian.org/debian

. "$(dirname "$0")/lib/targets.sh"
# Everything but the report-only (experimental) kernels.
default_targets=$(targets_with_role main rt - debug)
targets=${*:-$default_targets}
mkdir -p "$cache/debs" "$cache/root" "$cache/roots"

. "$(dirname "$0")/lib/apt.sh"
. "$(dirname "$0")/lib/in_root.sh"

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
           libssl-dev debootstrap"
    missing=$(missing_packages $tools)
    if [ -n "$missing" ]; then
        log "installing$missing"
        apt_get install -y --no-install-recommends $missing >&2
    fi
}

# ---- packages of the host's own suites (bookworm, bookworm-backports) -------------------

# The newest version of a meta package, from backports (bpo) or from bookworm itself.
meta_version() { # package want_bpo
    apt-cache madison "$1" | awk -v bpo="$2" '
        { v = $3; if ((bpo == 1) == (v ~ /bpo/)) { print v; exit } }'
}

# The concrete package a meta package of that version depends on.
meta_target() { # package version
    apt-cache depends "$1=$2" | awk '/Depends:/ { print $2; exit }'
}

# Points an architecture's header Makefile, which includes the common one by its
# installed path, at the common headers in the cache. Only Makefiles that exist: on a
# fresh cache the pattern may match nothing yet.
relocate_header_makefiles() {
    local mk
    for mk in "$cache"/root/usr/src/linux-headers-*/Makefile; do
        [ -f "$mk" ] || continue
        sed -i "s|^include /usr/src/|include $cache/root/usr/src/|" "$mk"
    done
}

# The framework cores that Debian builds as modules (watchdog core, event devices, LED
# triggers): vornalux.ko links against the watchdog core, and the suite loads them all.
# The Pi's I2C controller driver serves the secure element on the Raspberry Pi machines,
# where the suite also checks the element from user space (i2c-dev).
KEEP_MODULES="drivers/watchdog/watchdog drivers/input/evdev drivers/leds/trigger/ledtrig-timer
    drivers/leds/trigger/ledtrig-heartbeat drivers/i2c/busses/i2c-bcm2835 drivers/i2c/i2c-dev"
# Marks a kept-modules folder complete for the list above (one of another list is not).
KEEP_STAMP=.complete-$(echo $KEEP_MODULES | cksum | cut -d' ' -f1)

# The folder of a kernel image's kept modules, where kernel-test.sh looks for them.
keep_dir() { # kernel-image path
    echo "$(dirname "$(dirname "$1")")/lib/modules/$(basename "$1" | sed 's/^vmlinuz-//')/vxt-keep"
}

# Copies the kept modules of an unpacked image tree, uncompressed, into DEST's
# lib/modules/<release>/vxt-keep/; the folder is made even when the cores are built in, and
# marked complete (a folder of an older run, without its modules, is not).
keep_modules() { # unpacked-tree dest-root
    local tree keep m f
    for tree in "$1"/lib/modules/*/kernel "$1"/usr/lib/modules/*/kernel; do
        [ -d "$tree" ] || continue
        keep="$2/lib/modules/$(basename "$(dirname "$tree")")/vxt-keep"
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
        touch "$keep/$KEEP_STAMP"
    done
}

# Downloads a package and unpacks it into the host's tree. Unpacked into a private
# folder first and moved into place, so an interrupted run leaves nothing half there.
# An image unpacked by an older run, before the modules were kept, is unpacked again.
fetch_unpack() { # package[:arch]
    local name=$1 tmp release
    if [ -f "$cache/debs/$name.unpacked" ]; then
        case $name in
        linux-image-*)
            release=${name#linux-image-}
            release=${release%%:*}
            [ ! -f "$cache/root/lib/modules/${release%-unsigned}/vxt-keep/$KEEP_STAMP" ] || return 0
            ;;
        *) return 0 ;;
        esac
    fi
    log "downloading $name"
    tmp=$(mktemp -d "$cache/debs/tmp.XXXXXX")
    (cd "$tmp" && apt-get -o APT::Sandbox::User=root download "$name" >&2)
    dpkg -x "$tmp"/*.deb "$tmp/tree"
    keep_modules "$tmp/tree" "$cache/root"
    # Nothing else runs the images' own modules (the test machines need built-in features
    # and the framework cores vornalux.ko links against).
    rm -rf "$tmp"/tree/lib/modules/*/kernel "$tmp"/tree/usr/lib/modules/*/kernel
    cp -a "$tmp/tree/." "$cache/root/"
    rm -rf "$tmp"
    relocate_header_makefiles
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

# The static busybox of one architecture, unpacked into a folder of its own; from a
# release root when given (the host lists only amd64 and arm64).
fetch_busybox() { # arch [root]
    local dir="$cache/busybox-$1" tmp
    if [ ! -x "$dir/bin/busybox" ]; then
        log "downloading busybox-static:$1"
        if [ -n "${2:-}" ]; then
            in_release_root "$2" sh -c 'cd /var/tmp && rm -f busybox-static_*.deb &&
                apt-get -qq download "busybox-static:$1"' sh "$1" >&2
            tmp=$(mktemp -d "$cache/busybox.XXXXXX")
            mv "$2"/var/tmp/busybox-static_*.deb "$tmp/"
        else
            tmp=$(mktemp -d "$cache/busybox.XXXXXX")
            (cd "$tmp" && apt-get -o APT::Sandbox::User=root download "busybox-static:$1" >&2)
        fi
        dpkg -x "$tmp"/busybox-static_*.deb "$tmp/tree"
        # /bin in bookworm's package, /usr/bin in later ones.
        [ -x "$tmp/tree/bin/busybox" ] || { mkdir -p "$tmp/tree/bin" &&
            mv "$tmp/tree/usr/bin/busybox" "$tmp/tree/bin/busybox"; }
        rm -rf "$dir" && mv "$tmp/tree" "$dir" && rm -rf "$tmp"
    fi
    echo "$dir/bin/busybox"
}

host_target() { # target suite arch flavour
    local t=$1 bpo=0 qual="" ver image headers release kdir kimage busybox
    [ "$2" = bookworm ] || bpo=1
    [ "$3" = amd64 ] || qual=":$3"
    ver=$(meta_version "linux-image-$4$qual" $bpo)
    [ -n "$ver" ] || { log "no linux-image-$4 for $t"; exit 1; }
    image=$(meta_target "linux-image-$4$qual" "$ver")
    headers=$(meta_target "linux-headers-$4$qual" "$ver")
    image=${image%%:*}
    headers=${headers%%:*}
    fetch_unpack "$image$qual"
    fetch_headers "$headers$qual"
    release=${image#linux-image-}
    release=${release%-unsigned}
    kdir="$cache/root/usr/src/linux-headers-$release"
    kimage="$cache/root/boot/vmlinuz-$release"
    busybox=$(fetch_busybox "$3")
    [ -f "$kdir/Makefile" ] || { log "no headers at $kdir"; exit 1; }
    [ -f "$kimage" ] || { log "no kernel image at $kimage"; exit 1; }
    echo "$t $kdir $kimage $busybox /"
}

# ---- release roots (trixie, sid with experimental) ----------------------------------------

root_name() { case $1 in experimental) echo sid ;; *) echo "$1" ;; esac; }

# Runs a command inside a release root, with /proc and the host's name resolution.
in_release_root() { # root command...
    local r=$1
    shift
    cp /etc/resolv.conf "$r/etc/resolv.conf" 2>/dev/null || true
    in_root "$r" "" env DEBIAN_FRONTEND=noninteractive LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

root_apt() { # root apt-get-arguments...
    local r=$1
    shift
    in_release_root "$r" apt-get -o DPkg::Lock::Timeout=600 -o APT::Sandbox::User=root \
        -o Dpkg::Use-Pty=0 "$@"
}

# A minimal root of the release, with the foreign architectures' package lists (headers
# and images of arm64 and armhf are downloaded, never installed). Made in a private
# folder and moved into place when complete.
make_release_root() { # name
    local name=$1 dir="$cache/roots/$1" tmp
    [ -f "$dir/.complete" ] || {
        log "debootstrap $name (a minimal root with its own compilers)"
        rm -rf "$cache/roots/$name.tmp"
        tmp="$cache/roots/$name.tmp"
        debootstrap --variant=minbase "$name" "$tmp" "$mirror" >"$cache/roots/$name.log" 2>&1 ||
            { tail -n 20 "$cache/roots/$name.log" >&2; log "debootstrap $name failed"; exit 1; }
        if [ "$name" = sid ]; then
            echo "deb $mirror experimental main" >"$tmp/etc/apt/sources.list.d/experimental.list"
        fi
        # The experimental suite's Release file may be past its validity on a mirror.
        echo 'Acquire::Check-Valid-Until "false";' >"$tmp/etc/apt/apt.conf.d/90vornalux"
        in_release_root "$tmp" dpkg --add-architecture arm64
        in_release_root "$tmp" dpkg --add-architecture armhf
        root_apt "$tmp" -qq update >&2
        root_apt "$tmp" -qq install -y --no-install-recommends make kmod binutils >&2
        touch "$tmp/.updated" "$tmp/.complete"
        rm -rf "$dir" && mv "$tmp" "$dir"
    }
    if [ -n "$(find "$dir/.updated" -mmin +1440)" ]; then
        root_apt "$dir" -qq update >&2 && touch "$dir/.updated"
    fi
}

# The compilers a kernel's headers name in CC (gcc-N, with the headers' CROSS_COMPILE),
# as the Debian packages that hold them, for C and C++, and the target's C library for
# the static test helper.
compiler_packages() { # kdir-in-root-on-host arch
    local n
    n=$(sed -n 's/^CC = .*gcc-\([0-9][0-9]*\).*/\1/p' "$1/.kernelvariables")
    [ -n "$n" ] || { log "no gcc version in $1/.kernelvariables"; exit 1; }
    case $2 in
    amd64) echo "gcc-$n g++-$n libc6-dev" ;;
    arm64) echo "gcc-$n-aarch64-linux-gnu g++-$n-aarch64-linux-gnu libc6-dev-arm64-cross" ;;
    armhf) echo "gcc-$n-arm-linux-gnueabihf g++-$n-arm-linux-gnueabihf libc6-dev-armhf-cross" ;;
    esac
}

# The version of a meta package in the suite (the experimental one only when asked).
root_meta_version() { # root package suite
    in_release_root "$1" apt-cache madison "$2" | awk -v s="$3" '
        (s == "experimental") == ($0 ~ /experimental/) { print $3; exit }'
}

root_depends() { # root package=version
    in_release_root "$1" apt-cache depends "$2" | awk '/Depends:/ { print $2 }' | sed 's/^<//; s/>$//'
}

# The build machine's modpost reads a module's device tables with the build machine's
# structure layouts (Debian's 32-bit variant of it included), so a 32-bit Arm module's
# tables fail its size check. The target's own modpost, run through QEMU's user-mode
# emulator, takes the 32-bit variant's place: the module is then checked and given its
# aliases as on the Pi itself.
native_modpost() { # root kbuild-package arch
    local r=$1 kbuild=$2 arch=$3 libs real
    libs=$(root_depends "$r" "$kbuild:$arch" | grep -v '^pahole' | sed "s/:.*/:$arch/")
    root_apt "$r" -qq install -y --no-install-recommends qemu-user $libs >&2
    in_release_root "$r" sh -c 'rm -rf /var/tmp/vxk-kbuild && mkdir -p /var/tmp/vxk-kbuild &&
        cd /var/tmp/vxk-kbuild && apt-get -qq -o APT::Sandbox::User=root download "$1"' sh \
        "$kbuild:$arch" >&2
    rm -rf "$r/opt/kbuild-$arch"
    dpkg -x "$r"/var/tmp/vxk-kbuild/*.deb "$r/opt/kbuild-$arch"
    rm -rf "$r/var/tmp/vxk-kbuild"
    real="/usr/lib/$kbuild/scripts/mod/modpost.real-lsb-32"
    [ -f "$r/opt/kbuild-$arch$real" ] || { log "no $real in $kbuild:$arch"; exit 1; }
    printf '#!/bin/sh\nexec qemu-arm -L / /opt/kbuild-%s%s "$@"\n' "$arch" "$real" >"$r$real"
    chmod +x "$r$real"
}

root_target() { # target suite arch flavour
    local t=$1 suite=$2 arch=$3 flavour=$4 r ver image headers deps common kbuild release
    local kdir kimage busybox deb binary image_modules
    r="$cache/roots/$(root_name "$suite")"
    make_release_root "$(root_name "$suite")"
    ver=$(root_meta_version "$r" "linux-headers-$flavour:$arch" "$suite")
    [ -n "$ver" ] || { log "no linux-headers-$flavour:$arch in $suite"; exit 1; }
    headers=$(root_depends "$r" "linux-headers-$flavour:$arch=$ver" | grep '^linux-headers-' | head -n1)
    image=$(root_depends "$r" "linux-image-$flavour:$arch=$ver" | grep '^linux-image-' | head -n1)
    headers=${headers%%:*}
    image=${image%%:*}
    # Later kernels keep the image file itself in a package of its own.
    binary=$(root_depends "$r" "$image:$arch" | { grep '^linux-binary-' || true; } |
        sed 's/:.*//' | head -n1)
    image_modules=$(root_depends "$r" "$image:$arch" | { grep '^linux-modules-' || true; } |
        sed 's/:.*//' | head -n1)
    image=${binary:-$image}
    deps=$(root_depends "$r" "$headers:$arch")
    common=$(echo "$deps" | grep -E '^linux-headers-.*-common' | sed 's/:.*//' | head -n1)
    kbuild=$(echo "$deps" | grep -E '^linux-kbuild-' | sed 's/:.*//' | head -n1)
    log "downloading $headers $image ($suite, $arch)"
    in_release_root "$r" sh -c 'rm -rf /var/tmp/vxk && mkdir -p /var/tmp/vxk &&
        cd /var/tmp/vxk && apt-get -qq -o APT::Sandbox::User=root download "$@"' sh \
        "$headers:$arch" "$common" "$image:$arch" ${image_modules:+"$image_modules:$arch"} >&2
    for deb in "$r"/var/tmp/vxk/linux-headers-*.deb; do dpkg -x "$deb" "$r"; done
    dpkg -x "$r/var/tmp/vxk/${image}_"*.deb "$r/var/tmp/vxk/image"
    # ... and its modules in another (the framework cores are kept from there).
    [ -z "$image_modules" ] ||
        dpkg -x "$r/var/tmp/vxk/${image_modules}_"*.deb "$r/var/tmp/vxk/image"
    # The release as the kernel names itself (an experimental package's name may differ).
    # /boot/vmlinuz-RELEASE, or /usr/lib/modules/RELEASE/vmlinuz in later kernels.
    kimage=$(find "$r/var/tmp/vxk/image" -name 'vmlinuz-*' -o -path '*/modules/*/vmlinuz' |
        head -n1)
    [ -n "$kimage" ] || { log "no kernel image in $image"; exit 1; }
    case $kimage in
    */vmlinuz) release=$(basename "$(dirname "$kimage")") ;;
    *) release=${kimage##*/vmlinuz-} ;;
    esac
    kdir="/usr/src/linux-headers-$release"
    cp "$kimage" "$r/boot/vmlinuz-$release"
    keep_modules "$r/var/tmp/vxk/image" "$r"
    kimage="$r/boot/vmlinuz-$release"
    mkdir -p "$(keep_dir "$kimage")" && touch "$(keep_dir "$kimage")/$KEEP_STAMP"
    # The Pi's own device trees, for the Raspberry Pi machines.
    [ ! -d "$r/var/tmp/vxk/image/usr/lib/linux-image-$release" ] ||
        cp -a "$r/var/tmp/vxk/image/usr/lib/linux-image-$release" "$r/usr/lib/"
    rm -rf "$r/var/tmp/vxk"
    # The kernel's own build programs for the build machine, and its compilers.
    root_apt "$r" -qq install -y --no-install-recommends "$kbuild" \
        $(compiler_packages "$r$kdir" "$arch") >&2
    [ "$arch" != armhf ] || native_modpost "$r" "$kbuild" "$arch"
    busybox=$(fetch_busybox "$arch" "$r")
    [ -f "$r$kdir/Makefile" ] || { log "no headers at $r$kdir"; exit 1; }
    echo "$t $kdir $kimage $busybox $r"
}

# ---- debug kernels, built from the suite's kernel source -------------------------------

debug_target() { # target suite arch flavour
    local kernel
    kernel=$("$(dirname "$0")/kernel-build.sh" "$1" "$2" "$4")
    echo "$1 $kernel $(fetch_busybox "$3") /"
}

# ---- targets ---------------------------------------------------------------------------

[ "${VXK_NO_APT:-0}" = 1 ] || setup_apt

for t in $targets; do
    row=$(target_table | awk -v t="$t" '$1 == t')
    [ -n "$row" ] || { log "unknown target $t"; exit 2; }
    # shellcheck disable=SC2086 # the row's fields
    set -- $row
    # A debug kernel is asked for every time: its build is keyed on the configuration
    # fragments of this tree, and another tree's build of another key stays cached beside it.
    if [ "$5" = debug ]; then
        debug_target "$@"
        continue
    fi
    # apt-cache takes seconds per call: a target resolved since the last list update and
    # still unpacked is taken as it is.
    resolved="$cache/resolved-$t"
    # (An older run's line has no ROOT field: resolved again.)
    if [ -f "$resolved" ] && [ ! "$cache/apt-updated" -nt "$resolved" ] &&
        [ "$(awk '{ print NF }' "$resolved")" = 5 ] &&
        [ -f "$(awk '{ print ($5 == "/" ? "" : $5) $2 "/Makefile" }' "$resolved")" ] &&
        [ -f "$(awk '{ print $3 }' "$resolved")" ] && [ -x "$(awk '{ print $4 }' "$resolved")" ] &&
        [ -f "$(keep_dir "$(awk '{ print $3 }' "$resolved")")/$KEEP_STAMP" ]; then
        cat "$resolved"
        continue
    fi
    case $2 in
    bookworm | bookworm-backports) host_target "$@" | tee "$resolved" ;;
    *) root_target "$@" | tee "$resolved" ;;
    esac
done
