#!/bin/sh
# A module build or DKMS install without the kernel's headers names the package that holds
# them: make -C linux with a KDIR that does not exist, the package's install over a modules
# folder where one kernel lacks its headers, and the flavour packages that bring the headers
# of later kernels, as Debian and Raspberry Pi OS name them.
set -eu
top=$(cd "$(dirname "$0")/../../.." && pwd)
hint=$top/linux/headers-hint.sh
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vornalux-headers.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

has() { # output text what
    printf '%s\n' "$1" | grep -qF -- "$2" || fail "$3: no \"$2\" in:
$1"
}
lacks() { # output text what
    ! printf '%s\n' "$1" | grep -qF -- "$2" || fail "$3: \"$2\" in:
$1"
}

# The build fails before the kernel's build is reached, naming the running kernel's package.
status=0
out=$(make -s -C "$top/linux" KDIR=/nonexistent 2>&1) || status=$?
[ $status != 0 ] || fail "make -C linux KDIR=/nonexistent succeeded"
has "$out" "no kernel headers in /nonexistent" "make without headers"
has "$out" "sudo apt install linux-headers-$(uname -r)" "make without headers"
lacks "$out" "No such file or directory" "make without headers"

# A release apt knows, as it names the arch's current headers: KDIR's path gives the release,
# and the flavour's package follows (linux-headers-amd64 depends on linux-headers-6.1.0-N-amd64).
arch=$(dpkg --print-architecture)
release=$(apt-cache depends "linux-headers-$arch" 2>/dev/null |
    sed -n "s/^ *Depends: linux-headers-\([^ ]*-$arch\)$/\1/p" | head -n1)
[ -n "$release" ] || fail "apt knows no linux-headers-$arch (Debian's package lists are needed)"
out=$(sh "$hint" "$tmp/lib/modules/$release/build")
has "$out" "sudo apt install linux-headers-$release" "KDIR of kernel $release"
has "$out" "sudo apt install linux-headers-$arch" "KDIR of kernel $release"

# The install: only the installed kernel without headers is named.
mkdir -p "$tmp/modules/$release/kernel" "$tmp/modules/9.9.9-1-$arch/kernel" \
    "$tmp/modules/9.9.9-1-$arch/build" "$tmp/modules/8.8.8-1-$arch"
touch "$tmp/modules/9.9.9-1-$arch/build/Makefile"
out=$(sh "$hint" --missing "$tmp/modules")
has "$out" "kernel $release has no headers" "install"
has "$out" "sudo apt install linux-headers-$release" "install"
lacks "$out" "9.9.9" "install (a kernel with its headers)"
lacks "$out" "8.8.8" "install (a folder left by a removed kernel)"
out=$(sh "$hint" --missing "$tmp/modules/none")
[ -z "$out" ] || fail "install with no kernel: $out"

# Flavours: release, its headers package, its flavour's (- for none), with an apt that
# knows the packages of these cases.
cases="6.1.0-28-amd64 linux-headers-6.1.0-28-amd64 amd64
6.1.0-28-rt-arm64 linux-headers-6.1.0-28-rt-arm64 rt-arm64
6.12.12+bpo-arm64 linux-headers-6.12.12+bpo-arm64 arm64
6.6.51+rpt-rpi-v8 linux-headers-6.6.51+rpt-rpi-v8 rpi-v8
6.6.51+rpt-rpi-2712 linux-headers-6.6.51+rpt-rpi-2712 rpi-2712
6.1.0-rpi7-rpi-v8 linux-headers-6.1.0-rpi7-rpi-v8 rpi-v8
6.12.47+rpt-rpi-v7l linux-headers-6.12.47+rpt-rpi-v7l rpi-v7l
6.12.117+deb13-armmp-lpae linux-headers-6.12.117+deb13-armmp-lpae armmp-lpae
6.1.21-v8+ raspberrypi-kernel-headers -
6.9.0 linux-headers-6.9.0 -"
mkdir "$tmp/bin"
printf '%s\n' "$cases" | awk '{ print $2; if ($3 != "-") print "linux-headers-" $3 }' >"$tmp/known"
printf '#!/bin/sh\ncat "%s"\n' "$tmp/known" >"$tmp/bin/apt-cache"
chmod +x "$tmp/bin/apt-cache"
printf '%s\n' "$cases" | while read -r release package flavour; do
    out=$(PATH=$tmp/bin:$PATH sh "$hint" "/lib/modules/$release/build")
    has "$out" "sudo apt install $package" "kernel $release"
    if [ "$flavour" = - ]; then
        [ "$(printf '%s\n' "$out" | grep -c 'sudo apt install')" = 1 ] ||
            fail "kernel $release: a flavour's package in: $out"
    else
        has "$out" "sudo apt install linux-headers-$flavour" "kernel $release"
    fi
done
echo "PASS"
