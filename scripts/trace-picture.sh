#!/bin/sh
# Runs a simulated board through an LED pulse train, a bouncing button press and one
# settings read, traces its lines and draws the trace: the waveform picture of
# docs/simulator.md (docs/trace.png).
#   scripts/trace-picture.sh OUT.png [TRACE.vcd]      (BUILD_DIR: default <repo>/build)
# Exit status 77 when /dev/fuse is absent.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
picture=$1
[ -e /dev/fuse ] || { echo "skipped: /dev/fuse is absent"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vornalux-picture.XXXXXX")
trace=${2:-$work/trace.vcd}
mnt=$work/board
mkdir "$mnt"
sim_pid=""
cleanup() {
    [ -z "$sim_pid" ] || kill -TERM "$sim_pid" 2>/dev/null || true
    [ -z "$sim_pid" ] || wait "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
: >"$work/sim.out"
"$build/bin/vornalux-sim" --model 7 --mount "$mnt" --speed 20 --trace "$trace" --mcu-setting WH=60 \
    >"$work/sim.out" 2>&1 &
sim_pid=$!
i=0
until grep -q "mounted on" "$work/sim.out"; do
    i=$((i + 1))
    [ $i -lt 600 ] && kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.out" >&2; exit 1; }
    sleep 0.05
done
ctl() { "$build/bin/vornaluxctl" --root "$mnt" "$@"; }
ctl blink led --on 100 --off 200 --count 4
echo "1 6 2" >"$mnt/board/lines/button"
sleep 0.2
ctl get watchdog/timeout >/dev/null
kill -TERM "$sim_pid"
wait "$sim_pid"
sim_pid=""
# Debian's interpreter, where python3-matplotlib is installed.
"${PYTHON:-/usr/bin/python3}" "$top/scripts/trace_plot.py" "$trace" "$picture"
echo "wrote $picture"
