#!/bin/sh
# Names the package to install when a kernel's build headers are missing, where the module's
# build or its DKMS install found none:
#   headers-hint.sh KDIR               for a build against KDIR (linux/Makefile)
#   headers-hint.sh --missing [DIR]    for every kernel installed in DIR (default
#                                      /lib/modules) without its headers (the package's
#                                      install: DKMS skips such a kernel naming no package)
# Debian, and Raspberry Pi OS from bookworm on, name a kernel's headers package after its
# release (linux-headers-6.1.0-28-amd64, linux-headers-6.6.51+rpt-rpi-v8), and the package
# that brings the headers of every later kernel after its flavour, the release's last part
# (linux-headers-amd64, linux-headers-rpi-v8, linux-headers-rpi-2712). Raspberry Pi OS
# kernels before bookworm (releases ending in "+") had one package for all:
# raspberrypi-kernel-headers. A name is given as a command only where apt knows it.
set -eu

# Whether apt knows a headers package. The names are read once, when first asked for: each
# call of apt-cache reads every package list.
apt_knows() { # package
    [ -n "${known_packages+set}" ] || known_packages=$(apt-cache pkgnames 2>/dev/null |
        grep -E '^(linux-headers-|raspberrypi-kernel-headers$)' || true)
    printf '%s\n' "$known_packages" | grep -qxF -- "$1"
}

# The kernel release a headers folder is for, when its path says it (nothing otherwise).
release_of() { # kdir
    case ${1%/} in
    */modules/*/build) basename "$(dirname "${1%/}")" ;;
    */linux-headers-*) basename "${1%/}" | sed 's/^linux-headers-//' ;;
    esac
}

# The flavour of a distribution's kernel release: what follows its version, ABI number and
# distribution tag (6.1.0-28-rt-amd64: rt-amd64; 6.6.51+rpt-rpi-2712: rpi-2712).
flavour_of() { # release
    echo "$1" | sed -nE 's/^[0-9]+\.[0-9]+(\.[0-9]+)?(-[0-9]+|\+[a-z0-9]+|-rpi[0-9]+)*-([a-z0-9-]+)$/\3/p'
}

# The commands that install a release's headers, and those of the kernels after it.
install_lines() { # release
    case $1 in
    *+) package=raspberrypi-kernel-headers ;;
    *) package=linux-headers-$1 ;;
    esac
    if ! apt_knows "$package"; then
        echo "  Debian and Raspberry Pi OS keep them in the package $package,"
        echo "  which apt does not know here; after 'sudo apt update', try:"
        echo "      sudo apt install $package"
        echo "  (A kernel built by hand has its headers in the folder it was built in: give that"
        echo "  folder as KDIR.)"
        return
    fi
    echo "  Install them:"
    echo "      sudo apt install $package"
    flavour=$(flavour_of "$1")
    [ -n "$flavour" ] && apt_knows "linux-headers-$flavour" || return 0
    echo "  and, so that the headers of every later kernel come with its upgrade (DKMS then"
    echo "  builds the module for each):"
    echo "      sudo apt install linux-headers-$flavour"
}

if [ "${1:-}" = --missing ]; then
    for kernel in "${2:-/lib/modules}"/*/kernel; do
        [ -d "$kernel" ] || continue
        dir=$(dirname "$kernel")
        [ ! -f "$dir/build/Makefile" ] || continue
        release=$(basename "$dir")
        echo "vornalux-dkms: kernel $release has no headers, so DKMS built no module for it."
        install_lines "$release"
    done
    exit 0
fi

kdir=${1:?usage: headers-hint.sh KDIR | --missing [DIR]}
release=$(release_of "$kdir")
echo "vornalux: no kernel headers in $kdir (KDIR) to build the module against."
if [ -z "$release" ]; then
    release=$(uname -r)
    echo "  For the running kernel, $release, leave KDIR out once its headers are installed."
fi
install_lines "$release"
