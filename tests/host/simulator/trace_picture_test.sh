#!/bin/sh
# The waveform picture of docs/simulator.md is made by scripts/trace-picture.sh from a
# simulator's trace; sigrok's UART decoder reads that trace at its own timescale and
# downsampled tenfold, and finds the settings read the picture shows.
#   trace_picture_test.sh BUILD_DIR
set -eu
top=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vornalux-picture-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

status=0
BUILD_DIR=$1 "$top/scripts/trace-picture.sh" "$work/trace.png" "$work/trace.vcd" || status=$?
[ $status -eq 77 ] && exit 77
[ $status -eq 0 ] || fail "trace-picture.sh failed ($status)"
[ "$(head -c 8 "$work/trace.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "not a PNG"
grep -q '^\$timescale 1 us \$end$' "$work/trace.vcd" || fail "the trace's timescale"
if command -v sigrok-cli >/dev/null; then
    sent=$(sigrok-cli -I vcd -i "$work/trace.vcd" -P uart:baudrate=1200:rx=soft_serial_tx -B uart=rx)
    case $sent in *XWH\?) ;; *) fail "sigrok decoded '$sent'" ;; esac
    answer=$(sigrok-cli -I vcd -i "$work/trace.vcd" -P uart:baudrate=1200:rx=soft_serial_rx -B uart=rx)
    case $answer in *XWH00060) ;; *) fail "sigrok decoded the answer '$answer'" ;; esac
    # The guide's faster reading of a long run: the same bytes from a tenth of the samples.
    fewer=$(sigrok-cli -I vcd:downsample=10 -i "$work/trace.vcd" \
        -P uart:baudrate=1200:rx=soft_serial_rx -B uart=rx)
    [ "$fewer" = "$answer" ] || fail "downsampled, sigrok decoded '$fewer'"
fi
echo "ok - picture and trace"
