#!/bin/bash
# The packages in a whole Debian system, as a user installs them:
#  1. builds the packages in a fresh root from their Build-Depends alone, as a new builder
#     would (scripts/packages.sh --fresh-root, lintian included);
#  2. a bookworm root with systemd, udev, a kernel and its headers (debootstrap and apt,
#     made once and kept in the cache), copied for this run;
#  3. installs the packages with apt from the files just built: DKMS builds the module
#     for the root's kernel during the install; adds the test board module (built in the
#     root against the same headers), loaded at boot, and two users, alice in the group
#     vornalux and bob outside it;
#  4. boots the root with systemd under QEMU (x86_64, software emulation): the checks of
#     tests/system/checks.d run in the booted system and print their results;
#  5. installs the headers of a second kernel (bookworm-backports; its image is in the base
#     root): DKMS builds the module for it during that install; boots that kernel and runs
#     the checks again;
#  6. purges the packages: nothing of theirs may stay (module, rule, source, files).
#
# Usage: scripts/system-test.sh [--keep]   --keep: leave the run's root and images
# Environment: VXS_CACHE (default /var/cache/vornalux-system: the base root, the run),
#              VXS_QEMU_TIMEOUT (seconds per boot, default 600).
# Needs root (debootstrap, chroot, mounts). Runs one at a time per cache (a lock).
# Exit status 0 only when every step and every check passed.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cache=${VXS_CACHE:-/var/cache/vornalux-system}
keep=0
[ "${1:-}" != --keep ] || keep=1
suite=bookworm
mirror=http://deb.debian.org/debian
base="$cache/base"
work="$cache/run"
root="$work/root"
started=$(date +%s)

say() { echo "system-test: $*"; }
die() { say "$*"; exit 1; }
elapsed() { echo $(($(date +%s) - $1)); }
. "$top/scripts/lib/apt.sh"

[ "$(id -u)" = 0 ] || die "needs root (debootstrap, chroot)"
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

# ---- host tools ---------------------------------------------------------------------------
need="debootstrap qemu-system-x86 e2fsprogs util-linux"
missing=$(missing_packages $need)
if [ -n "$missing" ]; then
    say "installing$missing"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends $missing >/dev/null
fi

# ---- chroot -------------------------------------------------------------------------------
. "$top/scripts/lib/in_root.sh"
. "$top/scripts/lib/suite_log.sh"
# in_system_root DIR SHELL-COMMAND: runs a shell command in the system's root as an
# administrator would: a clean environment, the host's resolver, /sys and /dev, and no
# service started by a package's install (policy-rc.d). Its mounts live only as long as it.
in_system_root() {
    local dir=$1 status=0
    shift
    cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
    printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
    chmod +x "$dir/usr/sbin/policy-rc.d"
    in_root "$dir" "/sys /dev" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive /bin/sh -ec "$*" </dev/null || status=$?
    rm -f "$dir/usr/sbin/policy-rc.d"
    return $status
}

# ---- base root (cached) -------------------------------------------------------------------
# Everything the run installs later is downloaded here once, so that a run needs no network.
base_packages="systemd-sysv udev kmod linux-image-amd64 linux-headers-amd64 procps"
later_packages="dkms g++ make binutils adduser libfuse3-3"
base_stamp="$base/.vxs-base-1"
packages="vornalux-dkms vornalux-tools vornalux-sim vornalux-mqtt libvornalux0"
if [ ! -f "$base_stamp" ]; then
    t=$(date +%s)
    say "making the base root (debootstrap $suite, kernel, headers)"
    rm -rf --one-file-system "$base"
    debootstrap --variant=minbase "$suite" "$base" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { tail -n 20 "$cache/debootstrap.log"; die "debootstrap failed"; }
    cat >"$base/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb http://security.debian.org/debian-security $suite-security main
deb $mirror $suite-backports main
SOURCES
    # Only explicit requests take packages from backports (the second kernel).
    echo 'APT::Default-Release "'"$suite"'";' >"$base/etc/apt/apt.conf.d/90vxs-release"
    echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$base/etc/apt/apt.conf.d/90vxs-keep"
    in_system_root "$base" "apt-get update -qq
        apt-get install -y -qq --no-install-recommends $base_packages >/dev/null
        apt-get install -y -qq --no-install-recommends --download-only $later_packages >/dev/null" \
        >"$cache/base.log" 2>&1 ||
        { tail -n 20 "$cache/base.log"; die "installing the base root failed"; }
    touch "$base_stamp"
    say "base root: $(elapsed "$t") s"
fi
# A second kernel, newer, without its headers: a run installs them, as an upgrade brings them.
# Its image (and the initramfs made for it) is installed here once. fuse3 (vornalux-sim's) too:
# its initramfs hook would remake both images in every run's install; dbus for logind, which
# the frameworks checks need for the power key. The rest of what the
# packages depend on comes with their install.
# (The newer image brings the newer headers metapackage along: its headers go again.)
kernel2_stamp="$base/.vxs-kernel2-4"
if [ ! -f "$kernel2_stamp" ]; then
    t=$(date +%s)
    in_system_root "$base" "apt-get install -y -qq --no-install-recommends fuse3 dbus >/dev/null
        apt-get install -y -qq --no-install-recommends -t $suite-backports \
            linux-image-amd64 linux-headers-amd64 >/dev/null
        k2=\$(dpkg-query -W -f='\${Depends}' linux-image-amd64 | sed 's/^linux-image-//; s/[ ,].*//')
        apt-get purge -y -qq linux-headers-\$k2 >/dev/null
        apt-get install -y -qq --no-install-recommends --download-only linux-headers-\$k2 \
            >/dev/null" >"$cache/kernel2.log" 2>&1 ||
        { tail -n 20 "$cache/kernel2.log"; die "installing the second kernel's image failed"; }
    touch "$kernel2_stamp"
    say "second kernel's image in the base root: $(elapsed "$t") s"
fi
# upower, whose OnBattery the frameworks checks read with the UPS's mains lost; mosquitto,
# the broker the bridge's service talks to, and its clients (they bring libmosquitto).
clients="upower mosquitto mosquitto-clients"
clients_stamp="$base/.vxs-clients-2"
if [ ! -f "$clients_stamp" ]; then
    in_system_root "$base" "apt-get install -y -qq --no-install-recommends $clients >/dev/null" \
        >"$cache/clients.log" 2>&1 ||
        { tail -n 20 "$cache/clients.log"; die "installing $clients in the base root failed"; }
    touch "$clients_stamp"
fi

# ---- packages -----------------------------------------------------------------------------
t=$(date +%s)
rm -rf --one-file-system "$work"
mkdir -p "$work/debs"
"$top/scripts/packages.sh" --fresh-root "$work/debs" >"$work/packages.log" 2>&1 ||
    { tail -n 30 "$work/packages.log"; die "building the packages failed"; }
say "packages built in a fresh root from their Build-Depends and lintian-checked: $(elapsed "$t") s"

# ---- the run's root -------------------------------------------------------------------------
t=$(date +%s)
cp -a --reflink=auto "$base" "$root"
# The kernel with headers is the first; the one without is the second.
kernel1="" kernel2=""
for k in $(cd "$root/lib/modules" && ls); do
    if [ -d "$root/usr/src/linux-headers-$k" ]; then kernel1=$k; else kernel2=$k; fi
done
[ -n "$kernel1" ] && [ -n "$kernel2" ] || die "the base root lacks a kernel with or without headers"
mkdir -p "$root/opt/vxs/debs" "$root/opt/vxs/src"
cp -r "$top/tests/system/run-checks.sh" "$top/tests/system/checks.d" "$root/opt/vxs/"
cp "$top/tests/system/vxs-checks.service" "$root/etc/systemd/system/"
# What the checks need of the system's configuration, as a user of the board sets it up.
[ ! -x "$top/tests/system/frameworks-root.sh" ] || "$top/tests/system/frameworks-root.sh" "$root"
# Files named after the board before the packages came (the checks' own configuration):
# the purge check looks only for others.
named_files() { (cd "$root" && find . -xdev -path ./opt/vxs -prune -o "$@" -print | sed 's/^\.//' | sort); }
named_files -iname '*vornalux*' >"$work/named-before.list"
cp "$work"/debs/vornalux-{dkms,tools,sim,mqtt}_*.deb "$work"/debs/libvornalux0_*.deb "$root/opt/vxs/debs/"
mkdir -p "$root/opt/vxs/src/tests/kernel" "$root/opt/vxs/src/sim"
cp -r "$top/linux" "$root/opt/vxs/src/"
cp -r "$top/tests/kernel/testboard" "$root/opt/vxs/src/tests/kernel/"
cp -r "$top/sim/board_facts" "$root/opt/vxs/src/sim/"
say "root copied: $(elapsed "$t") s (kernel $kernel1)"

t=$(date +%s)
in_system_root "$root" "apt-get install -y --no-install-recommends /opt/vxs/debs/*.deb" \
    >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log"; die "apt could not install the packages"; }
install_s=$(elapsed "$t")
ls "$root/lib/modules/$kernel1/updates/dkms/vornalux.ko"* >/dev/null 2>&1 ||
    { tail -n 40 "$work/install.log"; die "the install left no module for $kernel1"; }
say "apt installed the packages, DKMS built the module for $kernel1: $install_s s"
# DKMS skipped the second kernel, which has no headers yet: the install names their package.
grep -qF "sudo apt install linux-headers-$kernel2" "$work/install.log" ||
    { tail -n 40 "$work/install.log"; die "the install named no headers package for $kernel2"; }

# The test board module for a kernel, built in the root against its headers; not part of
# any package, in a folder of its own.
testboard_for() {
    echo "make -s -C /opt/vxs/src/linux testboard KDIR=/lib/modules/$1/build BUILD_DIR=/opt/vxs/tb-$1
        install -D -m 0644 /opt/vxs/tb-$1/testboard/vxtestboard.ko /lib/modules/$1/vxs/vxtestboard.ko
        depmod -a $1"
}
in_system_root "$root" "$(testboard_for "$kernel1")
    echo vxtestboard >/etc/modules-load.d/vxs-testboard.conf
    useradd -m alice && useradd -m bob && usermod -aG vornalux alice
    echo '/dev/vda / ext4 rw 0 1' >/etc/fstab
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >/etc/hosts
    passwd -d root >/dev/null
    systemctl enable vxs-checks.service" \
    >"$work/setup.log" 2>&1 || { tail -n 30 "$work/setup.log"; die "setting up the test system failed"; }

# Seconds DKMS spent building for a kernel: from the time its build log starts with to the
# log's last write.
dkms_seconds() { # kernel
    local log
    log=$(ls "$root"/var/lib/dkms/vornalux/*/"$1"/*/log/make.log 2>/dev/null | head -n1)
    [ -f "$log" ] || { echo "?"; return; }
    echo $(($(stat -c %Y "$log") - $(date -d "$(sed -n 2p "$log")" +%s)))
}
dkms1=$(dkms_seconds "$kernel1")

# ---- boots ----------------------------------------------------------------------------------
# boot KERNEL NAME: makes a disk of the root and boots it; the checks' lines go to NAME.vxs.
boot() {
    local kernel=$1 name=$2 img="$work/$2.img" log="$work/$2.log" t0 status=0
    t0=$(date +%s)
    # The downloaded packages stay out of the disk.
    mv "$root/var/cache/apt/archives" "$work/archives"
    mkdir -p "$root/var/cache/apt/archives/partial"
    mkfs.ext4 -q -F -d "$root" "$img" 4G >/dev/null || status=$?
    rm -rf "$root/var/cache/apt/archives"
    mv "$work/archives" "$root/var/cache/apt/archives"
    [ $status = 0 ] || die "mkfs.ext4 failed"
    # Instruction counting (1 ns per instruction): while the guest runs, its clock follows its
    # own execution, so the 1200 bit/s serial link to the test board's MCU keeps its timing
    # however loaded the host is. Idle time passes as real time (sleep=on): skipped, each wait
    # for the disk jumped the clock to the next timer, and on a busy host the guest's
    # timeouts (udev's workers, hung tasks, the shutdown's sync) fired within a minute of
    # wall time.
    # That idle time is also why the machine runs as a real-time task where it may: the test
    # command runs this test beside its builds and the kernel tests' machines, and a timer
    # that woke QEMU a scheduler slice late reached the guest that late, enough to fail the
    # MCU exchanges. While the guest runs, being paused costs it nothing: its clock does not
    # move.
    local realtime=()
    ! chrt -f 1 true 2>/dev/null || realtime=(chrt -f 1)
    timeout "${VXS_QEMU_TIMEOUT:-600}" "${realtime[@]}" qemu-system-x86_64 -M pc -m 1024 -smp 1 \
        -icount shift=0,sleep=on -nographic -no-reboot \
        -kernel "$root/boot/vmlinuz-$kernel" -initrd "$root/boot/initrd.img-$kernel" \
        -append "root=/dev/vda rw console=ttyS0 quiet loglevel=3 panic=-1" \
        -drive "file=$img,format=raw,if=virtio" </dev/null >"$log" 2>&1 || status=$?
    [ $keep = 1 ] || rm -f "$img"
    suite_lines VXS "$log" >"$log.vxs"
    local passed failed booted
    passed=$(suite_count VXS PASS "$log.vxs")
    failed=$(suite_count VXS FAIL "$log.vxs")
    booted=$(suite_booted_at VXS "$log.vxs")
    say "boot of $kernel: $passed passed, $failed failed, checks began at ${booted:-?} s of uptime," \
        "$(elapsed "$t0") s wall"
    suite_notes VXS "$log.vxs"
    grep -E '^  (got|succeeded|failed otherwise)' "$log" | tr -d '\r' | sed 's/^/    /' | head -n 20 || true
    if ! suite_finished VXS "$log.vxs"; then
        say "the checks did not finish (QEMU status $status); the console's last lines:"
        tail -n 20 "$log" | sed 's/^/    /'
        return 1
    fi
    [ "$failed" = 0 ]
}

failures=0
boot "$kernel1" boot1 || failures=$((failures + 1))

# ---- a second kernel --------------------------------------------------------------------------
t=$(date +%s)
in_system_root "$root" "apt-get install -y --no-install-recommends linux-headers-$kernel2" \
    >"$work/kernel2.log" 2>&1 || { tail -n 40 "$work/kernel2.log"; die "installing the second kernel's headers failed"; }
[ -d "$root/usr/src/linux-headers-$kernel2" ] || die "the headers installed are not $kernel2's"
ls "$root/lib/modules/$kernel2/updates/dkms/vornalux.ko"* >/dev/null 2>&1 ||
    { tail -n 40 "$work/kernel2.log"; die "installing $kernel2 left no module for it (DKMS autoinstall)"; }
dkms2=$(dkms_seconds "$kernel2")
say "the headers of $kernel2 came, DKMS built the module for it: $(elapsed "$t") s in all"
in_system_root "$root" "$(testboard_for "$kernel2")" >"$work/setup2.log" 2>&1 ||
    { tail -n 30 "$work/setup2.log"; die "the test board module for $kernel2 failed"; }
boot "$kernel2" boot2 || failures=$((failures + 1))

# ---- removal ----------------------------------------------------------------------------------
t=$(date +%s)
owned=$(in_system_root "$root" "dpkg-query -L $packages" 2>/dev/null)
# The group stays (a system group may own files elsewhere); no file of the root may have it.
gid=$(awk -F: '$1 == "vornalux" { print $3 }' "$root/etc/group")
[ -n "$gid" ] || die "the group vornalux is missing"
in_system_root "$root" "apt-get purge -y $packages" >"$work/purge.log" 2>&1 ||
    { tail -n 30 "$work/purge.log"; die "apt could not purge the packages"; }
left=""
while read -r path; do
    # Folders the packages shared with the system stay; everything else of theirs must go.
    [ -n "$path" ] && [ -e "$root$path" ] && [ ! -d "$root$path" ] && left="$left $path"
done <<<"$owned"
for d in usr/src/vornalux-$(cat "$top/VERSION") usr/share/vornalux var/lib/dkms/vornalux; do
    [ ! -e "$root/$d" ] || left="$left /$d"
done
left="$left $(named_files \( -iname '*vornalux*' -o -gid "$gid" \) |
    comm -23 - "$work/named-before.list" | tr '\n' ' ')"
left="$left $(cd "$root" && { grep -ls vornalux lib/modules/*/modules.dep lib/modules/*/modules.alias ||
    true; } | tr '\n' ' ')"
left=$(echo $left)
if [ -n "$left" ]; then
    say "the purge left behind: $left"
    failures=$((failures + 1))
else
    say "purged: nothing of the packages is left (module, rule, source, overlay, files)"
fi

[ $keep = 1 ] || rm -rf --one-file-system "$root"
say "DKMS builds: ${dkms1} s for $kernel1, ${dkms2} s for $kernel2;" \
    "apt install of the packages ${install_s} s"
say "total $(elapsed "$started") s"
[ $failures = 0 ] || die "$failures step(s) failed"
say "passed"
