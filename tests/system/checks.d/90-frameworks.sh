# The board in the kernel's frameworks, in a whole system run by systemd. Sourced by
# run-checks.sh (pass, fail, check, equals, info, within, file_is), and the last of its files: its final
# check ends the system through the power key, and the test board prints the closing
# "VXS END" line when the kernel's power-off drives the shutdown request line.
# The root is prepared by tests/system/frameworks-root.sh (RuntimeWatchdogSec=10s) and has
# the package dbus (logind needs it). A failed power key ends the file with a failure and
# no armed power-off watch, so run-checks.sh closes the run as usual.
#
# At boot the test board is model 1 (the driver detects it on x86): watchdog enable line 6,
# heartbeat line 5. For the UPS it comes back as model 2: battery line 26. For the power key
# it comes back as model 7 with linux,code = 116 (KEY_POWER) in its board node: button line
# 38, shutdown request line 18. The root has upower.
WD=/sys/class/watchdog/watchdog0
fw_edges() { awk -v n="$1" '$1 == n { print $4 + $5 }' $TB/lines; }
fw_toggles_within() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ] || { echo "  got $1, want $2 to $3"; return 1; }; }
fw_event_device() { # input device name
    for d in /sys/class/input/event*; do
        [ "$(cat "$d/device/name" 2>/dev/null)" != "$1" ] || { echo "/dev/input/${d##*/}"; return; }
    done
}

# ---- systemd keeps the board's watchdog alive ----------------------------------------------
check "the board's watchdog is watchdog0, systemd's device" file_is $WD/identity "vornalux watchdog"
# systemd tries the device again at each of its pings: it appears after systemd started.
check "systemd opened the watchdog once it appeared" within 30 file_is $WD/state active
check "systemd set its RuntimeWatchdogSec as the timeout" within 5 file_is $WD/timeout 10
check "the timeout reached the MCU" grep -qx 'setting WH 00010' $TB/mcu_state
check "the enable line is driven" file_is $TB/gp6 1
fw_h0=$(fw_edges 5)
sleep 16
fw_toggles=$(($(fw_edges 5) - fw_h0))
info "heartbeat line: $fw_toggles toggles in 16 s with a 10 s timeout"
# systemd pings 2.5 to 5 s after its last ping: 3 to 6 in 16 s, one more or less at the ends
check "systemd keeps it alive: the heartbeat line toggles every 2.5 to 5 s" \
    fw_toggles_within "$fw_toggles" 2 7

# The board comes back as another model below: systemd lets go of the watchdog first, as
# it does when a user turns the runtime watchdog off.
printf '[Manager]\nRuntimeWatchdogSec=off\n' >/etc/systemd/system.conf.d/61-vxs-off.conf
systemctl daemon-reload
check "with RuntimeWatchdogSec=off, systemd stops the watchdog" within 10 file_is $WD/state inactive
check "and the enable line is released" file_is $TB/gp6 0
if ! rmmod vornalux 2>/dev/null; then
    info "systemd still holds /dev/watchdog0 after the reload; re-executing it"
    systemctl daemon-reexec
    within 10 rmmod vornalux 2>/dev/null || true
fi
check "the module is unloaded" sh -c '! grep -q "^vornalux " /proc/modules'

# ---- the UPS's supplies: the system's own clients see it run from the battery ------------------
# as_model MODEL: the test board and the module come back as that model, loaded by udev.
fw_as_model() {
    rm -f /etc/modprobe.d/90-vxs-model*.conf
    echo "options vornalux model_num=$1" >/etc/modprobe.d/90-vxs-model$1.conf
    udevadm control --reload # udev loads modules itself, with the configuration it read last
    rmmod vxtestboard
    modprobe vxtestboard mcu_model=$1 ${2:+"$2"}
}
fw_on_battery() { [ "$(upower -d 2>/dev/null | sed -n 's/^ *on-battery: *//p')" = "$1" ]; }
fw_as_model 2
check "udev loads the module again, for model 2" within 30 test -d /sys/class/vornalux/ups
check "the UPS's battery is a power supply" \
    within 10 file_is /sys/class/power_supply/vornalux-battery/type Battery
# systemd-ac-power: 0 on AC, 1 not (bookworm keeps it out of PATH, in /lib/systemd).
fw_ac_power=$(command -v systemd-ac-power || echo /lib/systemd/systemd-ac-power)
fw_on_ac() { "$fw_ac_power"; }
fw_not_on_ac() { "$fw_ac_power" && return 1; [ $? -eq 1 ]; }
fw_ac_power_why() { SYSTEMD_LOG_LEVEL=debug "$fw_ac_power" 2>&1 | tr '\n' ';'; }
check "on mains, systemd-ac-power says the system is on AC" within 10 fw_on_ac ||
    info "systemd-ac-power: $(fw_ac_power_why)"
check "on mains, upower says the system is not on battery" within 20 fw_on_battery no
echo 1 >$TB/gp26
check "with the mains lost, systemd-ac-power says the system is not on AC" \
    within 10 fw_not_on_ac ||
    info "systemd-ac-power: $(fw_ac_power_why)"
check "with the mains lost, upower says the system is on battery" within 20 fw_on_battery yes
fw_warning() { upower -i /org/freedesktop/UPower/devices/battery_vornalux_battery |
    sed -n 's/^ *warning-level: *//p'; }
fw_not_low() { case $(fw_warning) in low | critical | action) return 1 ;; esac; }
check "upower sees no low battery, so it runs no critical action" fw_not_low ||
    info "upower: $(upower -i /org/freedesktop/UPower/devices/battery_vornalux_battery 2>&1 | tr -s ' \n' ' ')"
echo 0 >$TB/gp26
check "with the mains back, systemd-ac-power says the system is on AC" within 10 fw_on_ac
check "with the mains back, upower says the system is not on battery" within 20 fw_on_battery no
rmmod vornalux
check "the module is unloaded again" sh -c '! grep -q "^vornalux " /proc/modules'

# ---- the power key shuts the system down through logind --------------------------------------
fw_as_model 7 key_code=116
check "udev loads the module again, for model 7" within 30 test -d /sys/class/vornalux/button
fw_has_button() { fw_ev=$(fw_event_device "vornalux button") && [ -n "$fw_ev" ]; }
check "the button is an input device" within 10 fw_has_button
fw_tagged() { udevadm info -q property "$fw_ev" | grep -q '^TAGS=.*:power-switch:'; }
check "udev tags it as a power switch" within 10 fw_tagged
check "logind runs (it needs the D-Bus system bus)" within 20 systemctl -q is-active systemd-logind
check "logind watches it" within 20 sh -c \
    'journalctl -b -u systemd-logind | grep -q "Watching system buttons on .*(vornalux button)"'
echo "18 VXS END pass=$((npass + 1)) fail=$nfail" >$TB/poweroff_end
info "pressing the power key; the test board closes the run when the power-off drives line 18"
echo 1 >$TB/gp38
sleep 0.3
echo 0 >$TB/gp38
sleep 120
echo off >$TB/poweroff_end
fail "the power key shut the system down" "still running 120 s after the press"
