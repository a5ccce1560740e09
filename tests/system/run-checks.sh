#!/bin/sh
# Runs in the booted test system (started by vxs-checks.service once the system is up):
# sources every checks.d/*.sh in order, each of which reports through pass/fail/info, and
# ends with "VXS END pass=N fail=M". The harness (scripts/system-test.sh) reads the
# console. Every check runs as root unless it says otherwise (as_user).
VXS=/opt/vxs
VX=/sys/class/vornalux
TB=/sys/kernel/debug/vxtestboard
npass=0
nfail=0

pass() { echo "VXS PASS $1"; npass=$((npass + 1)); }
fail() { echo "VXS FAIL $1: $2"; nfail=$((nfail + 1)); }
info() { echo "VXS INFO $*"; }
# check NAME COMMAND...: passes when the command succeeds
check() {
    name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name" "$*"; return 1; fi
}
equals() { [ "$1" = "$2" ] || { echo "  got '$1', want '$2'"; return 1; }; }
# within SECONDS COMMAND...: runs the command until it succeeds, at most SECONDS
within() {
    within_left=$(($1 * 5))
    shift
    until "$@"; do
        [ $within_left -gt 0 ] || return 1
        within_left=$((within_left - 1))
        sleep 0.2
    done
}
file_is() { [ "$(cat "$1" 2>/dev/null)" = "$2" ]; }
# as_user USER COMMAND...: runs the command as USER with USER's groups
as_user() {
    u=$1
    shift
    setpriv --reuid="$u" --regid="$(id -g "$u")" --init-groups -- "$@"
}
# refused COMMAND...: the command fails and says EACCES
refused() { refused_saying "" "$@"; }
# refused_saying TEXT COMMAND...: the command fails, says EACCES and TEXT
refused_saying() {
    text=$1
    shift
    out=$("$@" 2>&1) && { echo "  succeeded: $out"; return 1; }
    case $out in *EACCES*"$text"*) return 0 ;; esac
    echo "  failed otherwise: $out"
    return 1
}

echo "VXS BOOTED kernel=$(uname -r) uptime=$(cut -d' ' -f1 /proc/uptime)"
# The system is up once the coldplug's events are handled, the board's among them.
udevadm settle --timeout=120 || info "udev had not settled after 120 s"
info "udev settled at $(cut -d' ' -f1 /proc/uptime) s of uptime"
for f in "$VXS"/checks.d/*.sh; do
    . "$f"
done
# The board's kernel messages, for a reader of a failed run.
[ $nfail = 0 ] || journalctl -k -b -o cat | grep -E 'vornalux|vxtestboard' | head -n 40 |
    while read -r line; do info "kernel: $line"; done
echo "VXS END pass=$npass fail=$nfail"
