#!/bin/bash
# The guided demo (scripts/demo.sh) in a real terminal: a tmux pane of fixed size, with the
# programs already built in BUILD_DIR (the demo builds nothing: --no-build).
#
# Usage: demo_test.sh BUILD_DIR runs_to_end|cleans_up_when_interrupted
#   runs_to_end                 the whole tour; the transcript must hold the firmware install's
#                               terminal progress bar, the button's press and release, and the
#                               serial number the simulator was given, as the driver shows it;
#                               the board must be unmounted afterwards
#   cleans_up_when_interrupted  --pause, Ctrl-C at the first pause while the board is mounted:
#                               the mount, the simulator and the demo's files must be gone
# Exit status 77 (skipped) when /dev/fuse is absent.
set -euo pipefail

build=$1
mode=$2
root=$(cd "$(dirname "$0")/../../.." && pwd)
WAIT_S=90                       # the demo takes seconds; this only bounds a hung run
SERIAL="01 23 45 67 89 AB CD EF 01" # the demo's --atecc-serial 0123456789ABCDEF01

if [ ! -e /dev/fuse ]; then
    echo "SKIPPED: /dev/fuse is absent, so no simulated board can be mounted"
    exit 77
fi
command -v tmux >/dev/null || { echo "FAIL: tmux not found (Debian package tmux)"; exit 1; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/vornalux-demo-test.XXXXXX")
sock=vornalux-demo-test-$$
printf 'set -g remain-on-exit on\nset -g history-limit 10000\n' >"$dir/tmux.conf"
tmx() { tmux -L "$sock" -f "$dir/tmux.conf" "$@"; }

board_dir="" # the demo's mount point, once the transcript names it
cleanup() {
    tmx kill-server 2>/dev/null || true
    # Never leave a mount behind, even when the demo failed to remove it.
    if [ -n "$board_dir" ] && grep -qF " $board_dir fuse" /proc/mounts; then
        fusermount3 -u "$board_dir" 2>/dev/null || fusermount3 -uz "$board_dir" || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT

transcript() { tmx capture-pane -p -J -S - -t demo; }
failed=0
check() { # description, then a command that must succeed
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failed=1; fi
}
give_up() {
    echo "FAIL: $*"
    echo "---- transcript ----"
    transcript || true
    exit 1
}

wait_until() { # what, then a command
    local what=$1 i
    shift
    for ((i = 0; i < WAIT_S * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    give_up "timed out after $WAIT_S s waiting for $what"
}

demo_args=(--no-build)
[ "$mode" = runs_to_end ] || demo_args+=(--pause)
command=$(printf '%q ' env "BUILD_DIR=$build" "$root/scripts/demo.sh" "${demo_args[@]}")
tmx new-session -d -s demo -x 120 -y 40 "$command; echo \$? >$(printf %q "$dir/status")"

finished() { [ -s "$dir/status" ]; }
shows() { transcript | grep -qE "$1"; }
mount_of_transcript() {
    transcript | sed -n 's/^vornalux-sim: .* mounted on \([^ ,]*\),.*/\1/p' | head -n1
}
mounted() { grep -qF " $1 fuse" /proc/mounts; }
not_mounted() { ! mounted "$1"; }
gone() { [ ! -e "$1" ]; }
simulator_ended() { ! pgrep -f -- "--mount $board_dir" >/dev/null; }

# Checks of the whole run's transcript, $text.
no_percent_lines() { ! grep -qE '^ *[0-9]+%$' <<<"$text"; }
serial_shown() { # the line after the command
    [ "$(grep -A1 -xF '$ vornaluxctl get sec_elem/serial_num' <<<"$text" | sed -n 2p)" = "$SERIAL" ]
}
no_plumbing_errors() { ! grep -qE '^(grep|cat|sed): |No such file or directory' <<<"$text"; }
watch_saw_press_and_release() { # the initial value, then the two changes
    [ "$(grep -oE 'button/status_deb [01]$' <<<"$text" | tr '\n' ' ')" = \
        "button/status_deb 0 button/status_deb 1 button/status_deb 0 " ]
}

case $mode in
runs_to_end)
    wait_until "the demo to end" finished
    text=$(transcript)
    board_dir=$(mount_of_transcript)
    check "the demo exits with status 0" [ "$(cat "$dir/status")" = 0 ]
    # On a terminal the progress line is redrawn in place: the screen keeps one full bar and
    # the summary, and no line holds a bare percentage (the form for pipes and files).
    check "the firmware install shows a full progress bar" \
        grep -qE '^done +\[#+\] 100%' <<<"$text"
    check "the firmware install ends with its summary" \
        grep -qE '^firmware installed: 8192 bytes written and checked in [0-9]+:[0-9]{2}$' <<<"$text"
    check "the install prints no percentage lines" no_percent_lines
    check "the serial number is read as the driver shows it" serial_shown
    check "watch reports the press and then the release" watch_saw_press_and_release
    [ -n "$board_dir" ] || give_up "the transcript names no mount point"
    check "the board is unmounted at the end" not_mounted "$board_dir"
    check "the demo's files are removed" gone "$(dirname "$board_dir")"
    check "the demo ends with how to run a board oneself" \
        grep -qF "Keep a simulated board running" <<<"$text"
    # A wait that read a log before the background job had created it printed "grep: ...:
    # No such file or directory" into the tour.
    check "the demo's own waits print no errors" no_plumbing_errors
    ;;
cleans_up_when_interrupted)
    wait_until "the first pause" shows '^\(Enter for the next step\)'
    board_dir=$(mount_of_transcript)
    [ -n "$board_dir" ] || give_up "the transcript names no mount point"
    check "the board is mounted at the pause" mounted "$board_dir"
    tmx send-keys -t demo C-c
    wait_until "the demo to end after Ctrl-C" finished
    check "the demo exits with status 130" [ "$(cat "$dir/status")" = 130 ]
    check "the board is unmounted" not_mounted "$board_dir"
    check "the simulator has ended" simulator_ended
    check "the demo's files are removed" gone "$(dirname "$board_dir")"
    ;;
*)
    echo "usage: $0 BUILD_DIR runs_to_end|cleans_up_when_interrupted" >&2
    exit 2
    ;;
esac

if [ $failed = 1 ]; then
    echo "---- transcript ----"
    transcript
    exit 1
fi
