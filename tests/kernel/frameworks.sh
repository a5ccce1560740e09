# The board in the kernel's own frameworks: the watchdog core, the LED class, input devices,
# the power-supply class and the power-off handler. Sourced by suite.sh, whose helpers
# (check, equals, tb_*, load, unload) it uses.

# The framework cores the distribution builds as modules; vornalux.ko links against the
# watchdog core, so this comes before the first load.
load_framework_cores() {
    for m in watchdog evdev ledtrig-timer ledtrig-heartbeat; do
        [ ! -f /vxt/kmods/$m.ko ] || insmod /vxt/kmods/$m.ko || info "insmod $m.ko failed"
    done
}

# level changes of a test-board line: rises and falls of its row in the line table
tb_edges() { awk -v n=$1 '$1 == n { print $4 + $5 }' $TB/lines; }

board_watchdog() {
    for d in /sys/class/watchdog/watchdog*; do
        [ "$(cat $d/identity 2>/dev/null)" != "vornalux watchdog" ] || { echo ${d##*/}; return; }
    done
}

board_event_device() { # input device name
    for d in /sys/class/input/event*; do
        [ "$(cat $d/device/name 2>/dev/null)" != "$1" ] || { echo /dev/input/${d##*/}; return; }
    done
}

field() { echo "$2" | tr " " "\n" | sed -n "s/^$1=//p"; }

mcu_commands() { sed -n 's/^commands //p' $TB/mcu_state; }
mcu_count() { awk -v k=$1 '$1 == k { print $2 }' $TB/mcu_state; }

# The MCU heard the new timeout's write and nothing else since the counts given: no read,
# no other command. A reply lost to a late timer sends the same write again (an exchange
# tries three times); a debug kernel's long stretches with interrupts off do that on one
# processor too, at moments the board's own timers need not be running to see.
only_new_timeout_sent() { # commands, setting reads, setting writes before
    sent_c=$(($(mcu_commands) - $1)) sent_r=$(($(mcu_count setting_reads) - $2))
    sent_w=$(($(mcu_count setting_writes) - $3))
    echo "$sent_c commands, $sent_r setting reads, $sent_w setting writes"
    [ $sent_r = 0 ] && [ $sent_c = $sent_w ] && [ $sent_w -ge 1 ] && [ $sent_w -le 3 ]
}
new_timeout_alone() { only_new_timeout_sent "$@" >/dev/null; }

# The watchdog's timeout comes from up to three exchanges: the read at registration, read
# again at the start when that failed, and the new timeout. Two processors may lose one to
# the emulator as they lose an install's (lost_to_emulator), so the test board's witness
# watches them from before the load: watch_exchanges, then the load, then the test.
watch_exchanges() {
    echo 1 >$TB/uart_stats_reset
    ! multiprocessor || echo 1 >$TB/latency_witness
}

test_watchdog_device() { # enable line, heartbeat line
    wd=$(board_watchdog)
    check "the board's watchdog is a watchdog device" [ -n "$wd" ] || return
    check "the watchdog is stopped until it is opened" \
        equals "$(cat /sys/class/watchdog/$wd/state)" "inactive"
    want=$(sed -n 's/^setting WH 0*\([0-9][0-9]*\)$/\1/p' $TB/mcu_state)
    registered=$(cat /sys/class/watchdog/$wd/timeout)
    e0=$(tb_rises $1) h0=$(tb_edges $2)
    c0=$(mcu_commands) r0=$(mcu_count setting_reads) w0=$(mcu_count setting_writes)
    result=$(/vxt/vxdev wdt /dev/$wd 4 100 42)
    echo 0 >$TB/latency_witness
    info "watchdog: $result; registered with $registered; since then" \
        "$(only_new_timeout_sent $c0 $r0 $w0)," \
        "$(stat_of framing_errors) framing errors, the test board's timers up to" \
        "$(stat_of timer_latency_max_us) us late"
    check "opening /dev/$wd drives the enable line" equals "$(($(tb_rises $1) - e0))" "1"
    if { [ "$registered" != "$want" ] || [ "$(field timeout "$result")" != "$want" ] ||
        [ "$(field settimeout "$result")" != 0 ] || ! new_timeout_alone $c0 $r0 $w0; } &&
        lost_to_emulator; then
        info "the watchdog's exchanges lost to the emulator: the test board's own timers" \
            "were up to $(stat_of timer_latency_max_us) us late"
    else
        check "the watchdog's timeout is the MCU's setting from its registration on" \
            equals "$registered" "$want"
        check "the timeout is the MCU's setting when the watchdog starts" \
            equals "$(field timeout "$result")" "$want"
        check "WDIOC_SETTIMEOUT reaches the MCU" grep -qx 'setting WH 00042' $TB/mcu_state
        check "the start and the keepalives send nothing to the MCU, the new timeout its write" \
            new_timeout_alone $c0 $r0 $w0
        check "the core keeps the new timeout" equals "$(field newtimeout "$result")" "42"
        # start, the ping after the new timeout, 4 keepalives and the magic write: 7 toggles
        check "every keepalive toggles the heartbeat line" equals "$(($(tb_edges $2) - h0))" "7"
    fi
    check "closing with the magic character releases the enable line" equals "$(tb_get $1)" "0"
    check "the watchdog is stopped after the close" \
        equals "$(cat /sys/class/watchdog/$wd/state)" "inactive"
}

# Opens the board's watchdog in the background ($holder) for KEEPALIVES keepalives INTERVAL
# ms apart, and returns once the core runs it; $wd is its device.
hold_watchdog() { # keepalives interval
    wd=$(board_watchdog)
    /vxt/vxdev wdt /dev/$wd $1 $2 >/dev/null 2>&1 &
    holder=$!
    n=0
    while [ "$(cat /sys/class/watchdog/$wd/state)" != active ] && [ $n -lt 100 ]; do
        usleep 20000
        n=$((n + 1))
    done
}

test_watchdog_sharing() { # enable line
    hold_watchdog 3 300
    check "while /dev/$wd is open, watchdog/enabled refuses writes" \
        sh -c "! echo 0 > $VX/watchdog/enabled 2>/dev/null"
    check "while it is open, watchdog/enabled reads the line" \
        equals "$(cat $VX/watchdog/enabled)$(tb_get $1)" "11"
    wait $holder
    echo 1 >$VX/watchdog/enabled
    check "after the close, watchdog/enabled drives the line again" equals "$(tb_get $1)" "1"
    echo 0 >$VX/watchdog/enabled
}

# Nothing feeds a watchdog whose board is gone: unbinding stops it (unless nowayout).
test_watchdog_unbind() { # enable line
    hold_watchdog 4 500
    on=$(tb_get $1)
    echo vornalux >/sys/bus/platform/drivers/vornalux/unbind
    check "unbinding the board while /dev/$wd runs releases the enable line" \
        equals "$on$(tb_get $1)" "10"
    wait $holder
    echo vornalux >/sys/bus/platform/drivers/vornalux/bind
    check "the board binds again after the unbind" [ -d $VX/watchdog ]
}

test_buzzer_bell() { # buzzer line
    ev=$(board_event_device "vornalux buzzer")
    check "the buzzer is an input beeper" [ -n "$ev" ] || return
    /vxt/vxdev beep $ev 1 && on=$(tb_get $1)
    /vxt/vxdev beep $ev 0 && off=$(tb_get $1)
    check "SND_BELL on $ev sounds the buzzer line" equals "$on$off" "10"
}

test_led_trigger() { # LED line
    led=/sys/class/leds/green:status
    check "the status LED is in the LED class as colour:function" [ -e $led/trigger ] || return
    check "the status LED is on or off: max_brightness 1" equals "$(cat $led/max_brightness)" "1"
    r0=$(tb_rises $1)
    echo timer >$led/trigger
    usleep 1300000
    echo none >$led/trigger
    check "the timer trigger blinks the board's LED line" at_least "$(($(tb_rises $1) - r0))" 2
    echo 1 >$led/brightness
    check "brightness drives the line, and led/status reads it" \
        equals "$(tb_get $1)$(cat $VX/led/status)" "11"
    echo 0 >$led/brightness
}

test_button_keys() { # button line, key code
    ev=$(board_event_device "vornalux button")
    check "the button is an input device" [ -n "$ev" ] || return
    tb_set 0 $1
    usleep 120000
    /vxt/vxdev keys $ev 800 >/tmp/keys &
    reader=$!
    usleep 100000
    tb_set 1 $1
    usleep 200000
    tb_set 0 $1
    wait $reader
    check "a button press on the board gives a key $2 press and release on $ev" \
        equals "$(tr '\n' ' ' </tmp/keys)" "key $2 1 key $2 0 "
}

# The supplies' uevents, as udev would get them, one line each.
start_uevent_log() {
    printf '#!/bin/sh\necho "$ACTION $POWER_SUPPLY_NAME online=$POWER_SUPPLY_ONLINE status=$POWER_SUPPLY_STATUS" >>/tmp/uevents\n' \
        >/tmp/uevent-line
    chmod +x /tmp/uevent-line
    : >/tmp/uevents
    uevent /tmp/uevent-line &
    uevent_log=$!
    usleep 100000
}
stop_uevent_log() { kill $uevent_log; }
# The add uevent comes before the supply can be read; the class's own change follows at once.
first_uevent() { grep -m1 " $1 " /tmp/uevents; } # supply name
supply_uevents() { grep " $1 " /tmp/uevents | tr '\n' ';'; }

test_ups_supplies() { # battery line
    ps=/sys/class/power_supply/vornalux-mains
    bat=/sys/class/power_supply/vornalux-battery
    check "the UPS's mains is a power supply of type Mains" equals "$(cat $ps/type)" "Mains" ||
        return
    check "the UPS's battery is a power supply of type Battery" \
        equals "$(cat $bat/type) $(cat $bat/scope) $(cat $bat/present)" "Battery System 1"
    usleep 120000
    check "the supplies' first uevents carry their state" \
        equals "$(first_uevent vornalux-mains)/$(first_uevent vornalux-battery)" \
        "change vornalux-mains online=1 status=/change vornalux-battery online= status=Unknown"
    on=$(cat $ps/online) son=$(cat $bat/status)
    : >/tmp/uevents
    tb_set 1 $1
    usleep 120000
    off=$(cat $ps/online) soff=$(cat $bat/status)
    check "a battery-line change sends each supply's change uevent" \
        equals "$(supply_uevents vornalux-mains)$(supply_uevents vornalux-battery)" \
        "change vornalux-mains online=0 status=;change vornalux-battery online= status=Discharging;"
    tb_set 0 $1
    usleep 120000
    check "mains online follows the board's battery line" equals "$on$off$(cat $ps/online)" "101"
    check "the battery discharges while the board runs from it" \
        equals "$son/$soff/$(cat $bat/status)" "Unknown/Discharging/Unknown"
}

suite_frameworks() {
    mark
    echo 1 >$TB/mcu_model
    watch_exchanges
    load model_num=1 || { fail "insmod model_num=1 for the frameworks" "insmod failed"; return; }
    test_watchdog_device 6 5
    test_watchdog_sharing 6
    test_watchdog_unbind 6
    test_buzzer_bell 20
    unload
    start_uevent_log
    load model_num=2 || { fail "insmod model_num=2" "insmod failed"; return; }
    test_ups_supplies 26
    unload
    stop_uevent_log
    echo 7 >$TB/mcu_model
    watch_exchanges
    load model_num=7 || { fail "insmod model_num=7 for the frameworks" "insmod failed"; return; }
    test_watchdog_device 39 32
    test_led_trigger 16
    test_button_keys 38 148
    unload
    echo 1 >$TB/mcu_model
    [ $SUITE = x86 ] && test_board_key_code
}

# x86: the board node is the test board's software node, which can carry linux,code.
test_board_key_code() {
    rmmod vxtestboard && insmod $TBKO mcu_model=7 key_code=116 && load model_num=7 ||
        { fail "the board with linux,code = 116" "insmod failed"; return; }
    test_button_keys 38 116
    unload
    rmmod vxtestboard && insmod $TBKO mcu_model=1 || fail "test board loads again" "insmod failed"
}

# The last act of the machine: the board stays loaded, and the test board closes the run
# once the kernel's power-off has driven the shutdown request line (model 1: line 16).
arm_power_off() {
    insmod $TBKO mcu_model=1 && load model_num=1 ||
        { fail "the board for the power-off" "insmod failed"; return 1; }
    echo "16 VXT END pass=$((npass + 1)) fail=$nfail" >$TB/poweroff_end
    info "powering off: the test board reports whether the shutdown request line rose"
}
