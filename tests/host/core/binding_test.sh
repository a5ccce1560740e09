#!/bin/sh
# The board's device-tree binding (docs/bindings/) checked with Debian's dt-schema: every
# schema against the meta-schemas (dt-doc-validate), and the overlay's nodes against the
# schemas (dt-validate), each Pi family's overlay applied to a small Pi-like base tree that
# has the controllers the families target (the SoC's own and RP1's). dt-validate reports on
# its output and exits 0 either way, so any output is a failure.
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
    rp1_gpio: gpio@7f0d0000 {
        compatible = "raspberrypi,rp1-gpio";
        reg = <0x7f0d0000 0xc000>;
        gpio-controller;
        #gpio-cells = <2>;
    };
    rp1_i2c1: i2c@7f074000 {
        compatible = "snps,designware-i2c";
        reg = <0x7f074000 0x1000>;
        #address-cells = <1>;
        #size-cells = <0>;
    };
};
DTS
dtc -@ -q -I dts -O dtb -o "$tmp/base.dtb" "$tmp/base.dts"
"$src/scripts/overlays.sh" "$tmp/overlays"
dt-mk-schema -j "$bindings" >"$tmp/schema.json"
for overlay in "$tmp"/overlays/*.dtbo; do
    family=$(basename "$overlay" .dtbo)
    fdtoverlay -i "$tmp/base.dtb" -o "$tmp/board.dtb" "$overlay"
    out=$(dt-validate -s "$tmp/schema.json" "$tmp/board.dtb" 2>&1)
    if [ -n "$out" ]; then
        echo "binding: the nodes of $family do not match the binding:"; echo "$out"; status=1
    fi
    # The board node is in the tree, so the schema was applied to it.
    fdtget "$tmp/board.dtb" /vornalux compatible | grep -qx 'zentrovia,vornalux' ||
        { echo "binding: $family has no board node"; status=1; }
done
[ $status -eq 0 ] && echo "binding: the schemas are valid and every overlay matches them"
exit $status
