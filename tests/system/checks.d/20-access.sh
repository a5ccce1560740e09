# The udev rule hands the board's files to the group vornalux and keeps the driver's modes.
# alice is in the group, bob is not (the harness makes both).
files=$(for f in $VX/*/*; do
    [ -f "$f" ] && [ ! -L "$f" ] && [ "${f##*/}" != uevent ] && echo "$f"
done)
check "the board has files" test -n "$files"
bad=""
for f in $files; do
    case $(stat -c '%U:%G %a' "$f") in
    root:vornalux\ 660 | root:vornalux\ 440 | root:vornalux\ 220) ;;
    *) bad="$bad ${f#$VX/}=$(stat -c '%U:%G/%a' "$f")" ;;
    esac
done
check "every file is root:vornalux with the driver's mode" equals "$bad" ""

check "a member reads a line" equals "$(as_user alice vornaluxctl get buzzer/status)" 0
check "a member switches a line" as_user alice vornaluxctl set buzzer/status 1
check "the board sees the line driven" equals "$(cat $TB/gp20)" 1
check "a member reads it back" equals "$(as_user alice vornaluxctl get buzzer/status)" 1
timeout=$(as_user alice vornaluxctl get watchdog/timeout)
check "a member reads an MCU setting" test -n "$timeout"
check "a member writes an MCU setting" as_user alice vornaluxctl set watchdog/timeout "$timeout"
check "a member writes a write-only file" as_user alice vornaluxctl set buzzer/beep 10

vornaluxctl set buzzer/status 1 >/dev/null
check "an outsider cannot read, told of the group" \
    refused_saying "the group vornalux may" as_user bob vornaluxctl get buzzer/status
check "an outsider cannot write, told of the group" \
    refused_saying "the group vornalux may" as_user bob vornaluxctl set buzzer/status 0
check "the outsider's write changed nothing" equals "$(cat $TB/gp20)" 1
check "a member cannot write a read-only file" \
    refused_saying "read-only file" as_user alice vornaluxctl set mcu/fw_version 1
check "nor can root" sh -c "! echo 1 2>/dev/null >$VX/watchdog/expired"
check "a member cannot read a write-only file" \
    refused_saying "write-only file" as_user alice vornaluxctl get buzzer/beep
vornaluxctl set buzzer/status 0 >/dev/null 2>&1
