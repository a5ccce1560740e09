#!/bin/bash
# The package's DKMS build for 32-bit Raspberry Pi OS: linux/dkms.conf must let armv7l
# (and aarch64, x86_64) build, and its MAKE line, run as DKMS runs it on the source tree the
# package installs, must build vornalux.ko for the armhf kernel target in that target's
# release root. The one difference from a Pi: the build is cross (ARCH and CROSS_COMPILE
# added), where a Pi's DKMS builds natively.
#   scripts/dkms-check.sh [TARGET]      default armhf-6.12
set -eu -o pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-armhf-6.12}
. "$top/scripts/lib/in_root.sh"

read -r _ kdir _ _ release_root < <("$top/scripts/kernel-fetch.sh" "$target")
[ "$release_root" != / ] || { echo "dkms-check: $target has no release root" >&2; exit 1; }

# dkms.conf as dh_dkms -V installs it, read with the variables DKMS gives it.
version=$(cat "$top/VERSION")
# shellcheck disable=SC2034 # read by dkms.conf's MAKE line
kernel_source_dir=$kdir
dkms_tree=/var/tmp/vxdkms
# shellcheck disable=SC1090 # the tree's own dkms.conf
. <(sed "s/#MODULE_VERSION#/$version/" "$top/linux/dkms.conf")
for machine in armv7l aarch64 x86_64; do
    [[ $machine =~ $BUILD_EXCLUSIVE_ARCH ]] ||
        { echo "dkms-check: dkms.conf skips $machine ($BUILD_EXCLUSIVE_ARCH)" >&2; exit 1; }
done

# The package's source tree (as debian/rules installs it), where DKMS builds it.
build="$release_root$dkms_tree/$PACKAGE_NAME/$PACKAGE_VERSION/build"
rm -rf "$release_root$dkms_tree" && mkdir -p "$build/scripts"
cp -r "$top/VERSION" "$top/driver" "$top/linux" "$build/"
rm -rf "$build/linux/udev" "$build/linux/dts" "$build/linux/dkms.conf"
cp "$top/scripts/check-freestanding.sh" "$build/scripts/"

in_root "$release_root" "" sh -c 'cd "$1" && shift && "$@"' sh "${build#"$release_root"}" \
    ${MAKE[0]} ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf- >"$build.log" 2>&1 ||
    { tail -n 40 "$build.log"; echo "dkms-check: the DKMS build failed for $target" >&2; exit 1; }
ko="$build/${BUILT_MODULE_LOCATION[0]}${BUILT_MODULE_NAME[0]}.ko"
readelf -h "$ko" | grep -q 'Machine: *ARM$' ||
    { echo "dkms-check: no 32-bit Arm $ko" >&2; exit 1; }
echo "dkms-check: DKMS's build of ${BUILT_MODULE_NAME[0]}.ko for $target ($kdir) succeeded"
rm -rf "${release_root:?}$dkms_tree"
