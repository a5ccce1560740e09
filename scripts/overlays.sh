#!/bin/sh
# Compiles every Pi family's overlay (linux/dts/vornalux-<family>.dts) into OUT_DIR as
# vornalux-<family>.dtbo, with the C preprocessor (the families share one body) and
# dtc -@ (the firmware and fdtoverlay resolve the labels through its symbols).
#   scripts/overlays.sh OUT_DIR
set -eu
[ $# -eq 1 ] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
dts=$(cd "$(dirname "$0")/../linux/dts" && pwd)
mkdir -p "$1"
for source in "$dts"/vornalux-*.dts; do
    name=$(basename "$source" .dts)
    cpp -nostdinc -undef -x assembler-with-cpp -I "$dts" "$source" |
        dtc -q -@ -I dts -O dtb -o "$1/$name.dtbo" -
done
