#!/bin/sh
# The board's device-tree binding (docs/bindings/) checked with Debian's dt-schema: every
# schema against the meta-schemas (dt-doc-validate), and the overlay's nodes against the
# schemas (dt-validate), the overlay applied to a small Pi-like base tree that has the
# controllers it targets. dt-validate reports on its output and exits 0 either way, so any
# output is a failure.
#   binding_test.sh SOURCE_DIR
set -eu
src=$1
bindings="$src/docs/bindings"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0

for schema in "$bindings"/*.yaml; do
    if ! out=$(dt-doc-validate -u "$bindings" "$schema" 2>&1) || [ -n "$out" ]; then
        echo "binding: $(basename "$schema") is no valid schema:"; echo "$out"; status=1
    fi
done

cat >"$tmp/base.dts" <<'DTS'
/dts-v1/;
/ {
    compatible = "brcm,bcm2835";
    model = "Raspberry Pi";
    #address-cells = <1>;
    #size-cells = <1>;
    gpio: gpio@7e200000 {
        compatible = "brcm,bcm2835-gpio";
        reg = <0x7e200000 0xb4>;
        gpio-controller;
        #gpio-cells = <2>;
    };
    i2c1: i2c@7e804000 {
        compatible = "brcm,bcm2835-i2c";
        reg = <0x7e804000 0x1000>;
        #address-cells = <1>;
        #size-cells = <0>;
    };
};
DTS
dtc -@ -q -I dts -O dtb -o "$tmp/base.dtb" "$tmp/base.dts"
dtc -@ -q -I dts -O dtb -o "$tmp/overlay.dtbo" "$src/linux/dts/vornalux-overlay.dts"
fdtoverlay -i "$tmp/base.dtb" -o "$tmp/board.dtb" "$tmp/overlay.dtbo"
dt-mk-schema -j "$bindings" >"$tmp/schema.json"
out=$(dt-validate -s "$tmp/schema.json" "$tmp/board.dtb" 2>&1)
if [ -n "$out" ]; then
    echo "binding: the overlay's nodes do not match the binding:"; echo "$out"; status=1
fi
# The board node is in the tree, so the schema was applied to it.
fdtget "$tmp/board.dtb" /vornalux compatible | grep -qx 'zentrovia,vornalux' ||
    { echo "binding: the overlay has no board node"; status=1; }
[ $status -eq 0 ] && echo "binding: the schemas are valid and the overlay matches them"
exit $status
