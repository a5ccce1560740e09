# Firmware installs and setting exchanges over the serial link while a userspace load runs
# on the other processor. Sourced by suite.sh (vxt.suite=reliability) on a machine with two
# processors. Kernel command line: vxt.reps=N installs per load level, vxt.load=A,B,...
# load levels in percent (the share of every 20 ms a busy loop runs, pinned to processor 1
# where taskset exists), vxt.pairs=N setting write/read pairs per level.

LOADS=0
PAIRS=20
for word in $(cat /proc/cmdline); do
    case $word in
    vxt.load=*) LOADS=$(echo ${word#vxt.load=} | tr , ' ') ;;
    vxt.pairs=*) PAIRS=${word#vxt.pairs=} ;;
    esac
done

busy_loop() { # percent
    if [ $1 -ge 100 ]; then
        while :; do :; done
    fi
    while :; do
        end=$(($(ms) + $1 / 5))
        while [ $(ms) -lt $end ]; do :; done
        usleep $(((100 - $1) * 200))
    done
}

start_load() { # percent
    load_pid=
    [ $1 -gt 0 ] || return 0
    busy_loop $1 &
    load_pid=$!
    command -v taskset >/dev/null && taskset -p 2 $load_pid >/dev/null 2>&1
    return 0
}

stop_load() {
    [ -z "$load_pid" ] || { kill $load_pid; wait $load_pid 2>/dev/null; }
}

# One install with the progress reader running beside it; 0 when the file went in and the
# MCU's flash holds it. A failure is counted as reported when the driver named the late
# bit timers it met.
install_once() {
    dmesg -c >>$LOG
    (while :; do cat $VX/mcu/fw_install_progress; usleep 200000; done) >/dev/null &
    reader=$!
    dd if=/tmp/fw.hex of=$VX/mcu/fw_install bs=50 2>/dev/null
    status=$?
    kill $reader
    wait $reader 2>/dev/null
    resends=$((resends + $(dmesg | grep -c 'sent again')))
    echo 0 >$VX/power/down_enabled # the MCU restarts into its firmware
    if [ $status = 0 ] && /vxt/vxtool fwverify /tmp/fw.hex $TB/mcu_flash >/dev/null; then
        return 0
    fi
    dmesg | grep -q 'FW command failed on [0-9]* late bit timers' && late_reported=$((late_reported + 1))
    dmesg | grep 'vornalux: FW\|vornalux: boot' | tail -n 3 | sed 's/^/VXT INFO   /'
    return 1
}

# A read must show the value written; after a write that failed, the value before it or the
# new one (the MCU may have taken the command whose echo was lost), never a third.
exchange_pairs() { # -> okay count in $exchanges_ok
    exchanges_ok=0
    i=0
    last=$(cat $VX/watchdog/timeout 2>/dev/null)
    while [ $i -lt $PAIRS ]; do
        v=$(((i * 7919 + 11) % 100000))
        before=$last
        if echo $v >$VX/watchdog/timeout 2>/dev/null; then
            exchanges_ok=$((exchanges_ok + 1))
            before=$v
        fi
        if got=$(cat $VX/watchdog/timeout 2>/dev/null); then
            exchanges_ok=$((exchanges_ok + 1))
            if [ "$got" = "$v" ] || [ "$got" = "$before" ]; then
                last=$got
            else
                wrong_values=$((wrong_values + 1))
                info "  read $got after writing $v over $last"
            fi
        fi
        i=$((i + 1))
    done
}

suite_reliability() {
    /vxt/vxtool fwgen 7 3 >/tmp/fw.hex
    total_failed=0 total_unreported=0
    for pct in $LOADS; do
        installs_ok=0 late_reported=0 resends=0 wrong_values=0
        start_load $pct
        t0=$(ms)
        n=0
        while [ $n -lt $REPS ]; do
            install_once && installs_ok=$((installs_ok + 1))
            n=$((n + 1))
        done
        exchange_pairs
        took=$(($(ms) - t0))
        stop_load
        failed=$((REPS - installs_ok))
        total_failed=$((total_failed + failed))
        total_unreported=$((total_unreported + failed - late_reported))
        info "reliability load=$pct% installs=$installs_ok/$REPS failed=$failed" \
            "late_reported=$late_reported resends=$resends exchanges=$exchanges_ok/$((2 * PAIRS))" \
            "wrong_values=$wrong_values took=${took}ms"
        check "load $pct%: no setting read shows a wrong value" equals "$wrong_values" 0
    done
    check "every failed install was reported as late bit timers" equals "$total_unreported" 0
    info "reliability total failed installs: $total_failed"
}
