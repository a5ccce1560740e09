#!/bin/sh
# Fails when a layer of the host build reaches a higher one, by its includes, its link
# interface or the symbols its objects use. From the bottom:
#   driver    driver/: reaches the kernel only through the boundary (driver/kernel_services.h
#             and driver/kernel_frameworks.h, the vxk_ functions), links nothing;
#   platform  sim/kernel/: the simulated kernel and the boundary over it; links only the
#             thread library, knows nothing of the driver or the board;
#   board     sim/board/: a peer of the driver that sees only line levels, I2C transfers and
#             files: the simulated kernel's own interface (sim/kernel/sim_kernel.h) and the
#             board's facts (sim/board_facts/), never the driver or the boundary's functions.
# Executables (tests, tools, benchmarks) put the three together. The C shim in linux/, the
# boundary over the real kernel, is held to its folder and the boundary's headers.
#
#   check-layers.sh SOURCE_DIR LINKS_FILE DRIVER_LIB PLATFORM_LIB BOARD_LIB
# LINKS_FILE holds one line per library: its name, then what it links (a ;-list).
# NM names the tool for cross-built libraries.
set -eu
[ $# -eq 5 ] || { echo "usage: $0 SOURCE_DIR LINKS_FILE DRIVER_LIB PLATFORM_LIB BOARD_LIB" >&2; exit 2; }
src=$1 links=$2 driver_lib=$3 platform_lib=$4 board_lib=$5
NM=${NM:-nm}
status=0
fail() { echo "layers: $*"; status=1; }

# check_includes LAYER FOLDER "ALLOWED PREFIXES": every quoted include of the files in the
# layer's folder, and in the folders below it, names a file beside it (a bare file name) or
# starts with an allowed prefix.
check_includes() {
    layer=$1 folder=$2 allowed=$3
    find "$src/$folder" -name '*.h' -o -name '*.c' -o -name '*.cpp' | sort |
        while IFS= read -r file; do
            sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
                while IFS= read -r included; do
                    case $included in */*) ;; *) continue ;; esac
                    ok=0
                    for prefix in $allowed; do
                        case $included in "$prefix"*) ok=1 ;; esac
                    done
                    [ $ok -eq 1 ] || echo "${file#"$src"/} includes $included"
                done
        done >"$tmp/includes"
    if [ -s "$tmp/includes" ]; then
        fail "the $layer includes beyond its layer:"; cat "$tmp/includes"
    fi
}

# check_links LIBRARY "ALLOWED": the library links nothing but the allowed targets.
check_links() {
    library=$1 allowed=$2
    line=$(grep "^$library " "$links" || true)
    [ -n "$line" ] || { fail "$library is missing from $links"; return; }
    for dependency in $(echo "${line#"$library" }" | tr ';' ' '); do
        ok=0
        for name in $allowed; do [ "$dependency" = "$name" ] && ok=1; done
        [ $ok -eq 1 ] || fail "$library links $dependency (allowed: ${allowed:-nothing})"
    done
}

# The global symbols a library defines (strongly: weak and unique ones are the copies of
# inline functions every user has) and the ones it leaves to others.
defined() { "$NM" -g --defined-only "$1" | awk 'NF == 3 && $2 ~ /^[TDBRG]$/ { print $3 }' | sort -u; }
undefined() { "$NM" -g --undefined-only "$1" | awk '$1 == "U" { print $2 }' | sort -u; }

# check_uses LAYER USED_FILE DEFINED_FILE WHAT FILTER [EXCEPT]: the symbols the layer takes
# from a library's definitions, kept by the grep FILTER and not matched by EXCEPT, must be none.
check_uses() {
    layer=$1 what=$4 filter=$5 except=${6:-'^$'}
    used=$(comm -12 "$2" "$3" | grep -E "$filter" | grep -vE "$except" || true)
    if [ -n "$used" ]; then
        fail "the $layer uses $what:"; echo "$used"
    fi
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

boundary="driver/kernel_services.h driver/kernel_frameworks.h"
check_includes driver driver "driver/"
check_includes platform sim/kernel "$boundary sim/kernel/"
check_includes board sim/board "sim/board/ sim/kernel/sim_kernel.h sim/board_facts/"
# The C shim over the real kernel is the boundary's other implementation: it too knows
# nothing of the driver's own folders.
check_includes "kernel shim" linux "$boundary linux/"

check_links "$(basename "$driver_lib" .a | sed 's/^lib//')" ""
check_links "$(basename "$platform_lib" .a | sed 's/^lib//')" "Threads::Threads"
check_links "$(basename "$board_lib" .a | sed 's/^lib//')" "$(basename "$platform_lib" .a | sed 's/^lib//')"

for layer in driver platform board; do
    eval "lib=\$${layer}_lib"
    defined "$lib" >"$tmp/$layer.defined"
    undefined "$lib" >"$tmp/$layer.undefined"
done
check_uses driver "$tmp/driver.undefined" "$tmp/platform.defined" "the simulated kernel beyond the boundary" '^([^v]|v[^x]|vx[^k]|vxk[^_])'
check_uses driver "$tmp/driver.undefined" "$tmp/board.defined" "the board" .
check_uses platform "$tmp/platform.undefined" "$tmp/driver.defined" "the driver" .
check_uses platform "$tmp/platform.undefined" "$tmp/board.defined" "the board" .
check_uses board "$tmp/board.undefined" "$tmp/driver.defined" "the driver" .
check_uses board "$tmp/board.undefined" "$tmp/platform.defined" "the driver's boundary" '^vxk_'

[ $status -eq 0 ] && echo "layers: driver, platform and board each within its own"
exit $status
