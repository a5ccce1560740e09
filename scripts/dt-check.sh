#!/bin/bash
# The device-tree check: every Pi family's overlay, applied with fdtoverlay to every
# Raspberry Pi device tree Debian ships with its arm64 kernels 6.12 and 7.2 and its armhf
# kernel, must put each vornalux_gp<N> line on GPIO N of that Pi's header GPIO controller
# and the secure element on the header's I2C bus (read back by scripts/lib/dt_lines.py).
# A tree without the header controller (6.12's Pi 5 tree has no RP1) is reported, not
# failed. The trees come from the kernel packages, downloaded into the release roots that
# kernel-fetch.sh keeps and unpacked with dpkg -x; only the Pi trees are kept, in
# $VXK_CACHE/dtbs/<release>/.
#   scripts/dt-check.sh            fetch (once) and check
set -eu -o pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cache=${VXK_CACHE:-/var/cache/vornalux-kmod}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$top/scripts/lib/in_root.sh"

# The kernels whose trees are checked: release root, architecture, meta package.
KERNELS="trixie arm64 linux-image-arm64
trixie armhf linux-image-armmp-lpae
sid arm64 linux-image-arm64"

# The release roots, with their package lists (nothing else is fetched when they exist).
"$top/scripts/kernel-fetch.sh" armhf-6.12 arm64-7.2 >/dev/null

in_release_root() { # root command...
    local r=$1
    shift
    in_root "$r" "" env LC_ALL=C PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

depends_on() { # root package pattern -> the first dependency matching the pattern
    in_release_root "$1" apt-cache depends "$2" | awk -v p="$3" '$1 ~ /Depends:/ && $2 ~ p {
        sub(/:.*/, "", $2); print $2; exit }'
}

# The Pi trees of one kernel into $cache/dtbs/<release>-<arch>/, once; prints the folder.
# Later kernels keep the trees in linux-base-<release>, earlier ones in the image package.
fetch_trees() { # root arch meta
    local r="$cache/roots/$1" arch=$2 image base dir tmp
    image=$(depends_on "$r" "$3:$arch" '^linux-image-')
    [ -n "$image" ] || { echo "dt-check: no $3:$arch in $1" >&2; exit 1; }
    dir="$cache/dtbs/${image#linux-image-}-$arch"
    if [ ! -f "$dir/.complete" ]; then
        base=$(depends_on "$r" "$image:$arch" '^linux-base-')
        echo "dt-check: downloading the device trees of ${base:-$image}:$arch" >&2
        in_release_root "$r" sh -c 'rm -rf /var/tmp/vxdtb && mkdir /var/tmp/vxdtb &&
            cd /var/tmp/vxdtb && apt-get -qq -o APT::Sandbox::User=root download "$1"' sh \
            "${base:-$image}:$arch" >&2
        tmp=$(mktemp -d "$cache/dtbs.XXXXXX")
        dpkg -x "$r"/var/tmp/vxdtb/*.deb "$tmp/tree"
        rm -rf "$r/var/tmp/vxdtb"
        mkdir -p "$tmp/keep"
        find "$tmp/tree" -name 'bcm2*-rpi*.dtb' -exec cp {} "$tmp/keep/" \;
        [ -n "$(ls "$tmp/keep")" ] || { echo "dt-check: no Pi trees in ${base:-$image}" >&2; exit 1; }
        touch "$tmp/keep/.complete"
        mkdir -p "$cache/dtbs" && rm -rf "$dir" && mv "$tmp/keep" "$dir" && rm -rf "$tmp"
    fi
    echo "$dir"
}

# The SoC family of a tree, by its file name: the header overlay of that family, and the
# family whose controllers dt_lines.py expects.
family_of() { # dtb
    case $(basename "$1") in
    bcm2835-* | bcm2836-* | bcm2837-* | bcm2710-*) echo bcm2835 ;;
    bcm2711-*) echo bcm2711 ;;
    bcm2712*) echo bcm2712 ;;
    esac
}
overlays_of() { # dtb
    case $(basename "$1") in
    bcm2835-* | bcm2836-* | bcm2837-* | bcm2710-*) echo vornalux-bcm2837 ;;
    bcm2711-*) echo vornalux-bcm2711 ;;
    bcm2712*) echo vornalux-bcm2712 ;;
    esac
    # The modules on an SO-DIMM also take the overlay of every line they bring out.
    case $(basename "$1") in *-rpi-cm-* | *-rpi-cm1* | *-rpi-cm3* | *-rpi-cm4s*) echo vornalux-sodimm ;; esac
}

connector_of() { # overlay
    case $1 in *-sodimm) echo sodimm ;; *) echo header ;; esac
}

"$top/scripts/overlays.sh" "$work/overlays"
checked=0 reported=0 failed=0
while read -r suite arch meta; do
    dir=$(fetch_trees "$suite" "$arch" "$meta")
    kernel=$(basename "$dir")
    for dtb in "$dir"/*.dtb; do
        family=$(family_of "$dtb")
        [ -n "$family" ] || continue
        name="$kernel $(basename "$dtb")"
        if ! python3 "$top/scripts/lib/dt_lines.py" has-header "$family" "$dtb"; then
            echo "dt-check: $name: no header GPIO controller in this tree, not checked"
            reported=$((reported + 1))
            continue
        fi
        for overlay in $(overlays_of "$dtb"); do
            result="$work/result.dtb"
            if ! fdtoverlay -i "$dtb" -o "$result" "$work/overlays/$overlay.dtbo" 2>"$work/err"; then
                echo "dt-check: FAIL $name + $overlay: fdtoverlay: $(tr '\n' ' ' <"$work/err")"
                failed=$((failed + 1))
            elif ! python3 "$top/scripts/lib/dt_lines.py" check "$family" "$(connector_of "$overlay")" \
                "$work/overlays/$overlay.dtbo" "$result" >"$work/problems"; then
                echo "dt-check: FAIL $name + $overlay: $(paste -sd ';' "$work/problems")"
                failed=$((failed + 1))
            else
                checked=$((checked + 1))
            fi
        done
    done
done <<<"$KERNELS"
echo "dt-check: $checked overlay applications right, $failed wrong; $reported trees without" \
    "a header GPIO controller"
[ $failed = 0 ] && [ $checked -gt 0 ]
