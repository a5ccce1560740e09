#!/bin/bash
# A guided tour of a simulated model-7 board: installs what it needs, builds the simulator
# and the command-line client, mounts a board in the background and drives it step by step
# with vornaluxctl, printing each command before it runs. The board is unmounted on every
# way out (end, error, Ctrl-C, SIGTERM).
#
# Usage: scripts/demo.sh [--pause] [--no-build]
#   --pause     wait for Enter between the steps
#   --no-build  install and build nothing: use the programs already built in BUILD_DIR
# Environment: BUILD_DIR (default <repo>/build), JOBS (parallel build jobs, default ninja's).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
pause=0
do_build=1
while [ $# -gt 0 ]; do
    case $1 in
    --pause) pause=1; shift ;;
    --no-build) do_build=0; shift ;;
    -h | --help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "demo: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done

MODEL=7
# The clock runs 100 times faster than real time, so that the firmware install, about five
# minutes on a real board, takes a few seconds.
SPEED=100
# The secure element's serial number, 9 bytes; the driver shows it as "01 23 45 ... 01".
ATECC_SERIAL=0123456789ABCDEF01
# The push button's line, by the function name the mount gives it beside its wiring name.
BUTTON_LINE=button
# The firmware image byte that names the board model, from the board's facts.
MODEL_TAG_ADDRESS=$(sed -n 's/^ *FIRMWARE_MODEL_TAG_ADDRESS = \([0-9]*\),.*/\1/p' \
    "$root/sim/board_facts/firmware_image.h")
FIRMWARE_END=8192      # image size: a few seconds of flashing at this clock
WAIT_S=30              # upper bound of any wait for the board; a loaded machine is only slower

fail() {
    echo "demo: $*" >&2
    exit 1
}
[ -n "$MODEL_TAG_ADDRESS" ] || fail "no model tag address in sim/board_facts/firmware_image.h"

# ---- what the board needs ------------------------------------------------------------------
# FUSE is checked first: without it, installing and building would be in vain.
if [ ! -e /dev/fuse ]; then
    fail "/dev/fuse is missing, so the simulated board cannot be mounted (FUSE).
      On a normal Debian machine: 'modprobe fuse'. In a container, start it with
      '--device /dev/fuse --cap-add SYS_ADMIN' (Docker/Podman)."
fi

install_srecord() {
    command -v srec_cat >/dev/null && return 0
    echo "demo: installing srecord (srec_cat makes the firmware file)"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq srecord >/dev/null
}

if [ $do_build = 1 ]; then
    "$root/scripts/install-deps.sh" build
    install_srecord
    cmake -S "$root" -B "$build" -G Ninja >/dev/null
    ninja -C "$build" ${JOBS:+-j "$JOBS"} vornalux-sim vornaluxctl
fi
sim=$build/bin/vornalux-sim
ctl_dir=$build/bin
[ -x "$sim" ] || fail "$sim is not built (libfuse3-dev missing when cmake ran?)"
[ -x "$ctl_dir/vornaluxctl" ] || fail "$ctl_dir/vornaluxctl is not built"
command -v srec_cat >/dev/null || fail "srec_cat not found: install the Debian package srecord"
command -v fusermount3 >/dev/null || fail "fusermount3 not found: install the Debian package fuse3"
export PATH="$ctl_dir:$PATH"

# ---- the board in the background, and its removal on every exit ---------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/vornalux-demo.XXXXXX")
mnt=$work/board
mkdir "$mnt"
sim_pid=""
watch_pid_file=$work/watch.pid

mounted() { grep -qF " $mnt fuse" /proc/mounts; }

# True once the process has ended, waiting up to $2 seconds.
ended_within() { # pid seconds
    local i
    for ((i = 0; i < $2 * 20; i++)); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.05
    done
    return 1
}

stop_board() {
    [ -n "$sim_pid" ] || return 0
    kill -TERM "$sim_pid" 2>/dev/null || true
    if ! ended_within "$sim_pid" 15; then
        echo "demo: vornalux-sim did not stop on SIGTERM; killing it" >&2
        kill -KILL "$sim_pid" 2>/dev/null || true
    fi
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    if [ -s "$watch_pid_file" ]; then kill -TERM "$(cat "$watch_pid_file")" 2>/dev/null || true; fi
    stop_board
    if mounted; then fusermount3 -u "$mnt" 2>/dev/null || fusermount3 -uz "$mnt" || true; fi
    # Never remove files through a mount that is still there.
    if mounted; then
        echo "demo: $mnt is still mounted; clear it with: fusermount3 -u $mnt" >&2
    else
        rm -rf "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# ---- presentation ----------------------------------------------------------------------------
step_no=0
step() { # heading
    if [ $pause = 1 ] && [ $step_no -gt 0 ]; then
        read -r -p "(Enter for the next step) " _ || true
    fi
    step_no=$((step_no + 1))
    printf '\n== %d. %s\n' "$step_no" "$1"
}

# Prints a command as one would type it, with the mount shown as $VORNALUX_ROOT.
show() {
    local text="$*"
    printf '$ %s\n' "${text//"$mnt"/\$VORNALUX_ROOT}"
}
run() {
    show "$@"
    "$@"
}
write_line() { # value line
    show "echo $1 > $mnt/board/lines/$2"
    echo "$1" >"$mnt/board/lines/$2"
}

wait_for_text() { # file regex what
    local i
    for ((i = 0; i < WAIT_S * 20; i++)); do
        grep -qE "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    fail "timed out after $WAIT_S s waiting for $3"
}

# ---- the tour ----------------------------------------------------------------------------------
step "Start a simulated model-$MODEL board in the background"
printf '$ vornalux-sim --model %s --mount %s --speed %s --atecc-serial %s --mcu-setting WH=60 &\n' \
    $MODEL "$mnt" $SPEED $ATECC_SERIAL
# The log files exist before the job starts: the wait below reads them at once.
: >"$work/sim.out"
: >"$work/sim.err"
"$sim" --model $MODEL --mount "$mnt" --speed $SPEED --atecc-serial $ATECC_SERIAL --mcu-setting WH=60 \
    >>"$work/sim.out" 2>>"$work/sim.err" &
sim_pid=$!
for ((i = 0; ; i++)); do
    grep -q "mounted on" "$work/sim.out" && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        wait "$sim_pid" && status=0 || status=$?
        sim_pid=""
        cat "$work/sim.err" >&2
        fail "vornalux-sim stopped (exit status $status) before mounting the board; FUSE needs
      /dev/fuse and the right to mount (root, or fusermount3 for a user)"
    fi
    [ $i -lt $((WAIT_S * 20)) ] || fail "vornalux-sim did not mount the board within $WAIT_S s"
    sleep 0.05
done
sed -n 1p "$work/sim.out"
printf '$ export VORNALUX_ROOT=%s\n' "$mnt"
export VORNALUX_ROOT=$mnt

step "The board: model, MCU firmware version, secure element's serial number"
run vornaluxctl info

step "A setting kept by the MCU: the watchdog timeout, in seconds"
run vornaluxctl get watchdog/timeout
run vornaluxctl set watchdog/timeout 30
run vornaluxctl get watchdog/timeout
echo "The value went over the serial link into the MCU, which now stores it:"
run cat "$mnt/board/mcu/settings/WH"

step "Blink the LED: three pulses of 300 ms (simulated time)"
run vornaluxctl blink led --on 300 --off 300 --count 3
run vornaluxctl get led/status

step "Press the button while watching it"
# --initial prints the value once the file has been read: from then on every change is
# announced, so the press cannot come too early.
show "vornaluxctl watch --initial --count 2 button/status_deb &"
sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$watch_pid_file" \
    vornaluxctl watch --initial --count 2 button/status_deb | tee "$work/watch.out" &
tee_pid=$!
wait_for_text "$work/watch.out" ' button/status_deb ' "the watch to start"
write_line 1 "$BUTTON_LINE"
# Held until the debounced press is seen: a release before the watcher has read the 1
# would leave it nothing to report.
wait_for_text "$work/watch.out" ' button/status_deb 1$' "the press to be reported"
write_line 0 "$BUTTON_LINE"
ended_within "$tee_pid" $WAIT_S || fail "the watch did not report the release within $WAIT_S s"
wait "$tee_pid" || fail "vornaluxctl watch failed"
rm -f "$watch_pid_file"
echo "Presses counted by the driver:"
run vornaluxctl get button/status_deb_cnt

step "Install MCU firmware: a made-up image, with the model tag $MODEL at address $MODEL_TAG_ADDRESS"
run srec_cat -generate $MODEL_TAG_ADDRESS $((MODEL_TAG_ADDRESS + 1)) -constant $MODEL \
    -random-fill 0 $FIRMWARE_END -o "$work/fw.hex" -intel
run vornaluxctl fw install "$work/fw.hex"
run vornaluxctl get mcu/fw_version

step "The secure element's serial number"
run vornaluxctl get sec_elem/serial_num
echo "(read over I2C from the secure element, which was given --atecc-serial $ATECC_SERIAL)"

step "Stop the board: SIGTERM unmounts the tree and unloads the driver"
show "kill -TERM $sim_pid"
stop_board
if mounted; then fail "$mnt is still mounted after vornalux-sim stopped"; fi
echo "vornalux-sim has stopped; $mnt is unmounted."

rel_build=${build#"$root"/}
cat <<EOF

== Keep a simulated board running for your own scripts
    mkdir -p /tmp/vornalux
    $rel_build/bin/vornalux-sim --model $MODEL --mount /tmp/vornalux --speed 10 &
    export VORNALUX_ROOT=/tmp/vornalux
    $rel_build/bin/vornaluxctl info
    kill -TERM %1     # stops the board: unmounts /tmp/vornalux, unloads the driver
'$rel_build/bin/vornalux-sim --help' lists the board's options, 'vornaluxctl --help' the verbs.
EOF
