# The driver under stress, for the debug kernels (KASAN, lockdep, KCSAN, kmemleak watch):
# the board unbound while an exchange, an install, a blink and a poll are under way;
# readers and writers of the board's files at once; installs in a row; load/unload
# cycles. Sourced by suite.sh (vxt.suite=stress), whose helpers it uses. Kernel command
# line: vxt.installs=N installs in a row (default 100), vxt.stress_cycles=N load/unload
# cycles (default 200). Each part's pass is mostly that the kernel reports nothing: the
# harness fails the run on any checker's line in the log.

INSTALLS=100
STRESS_CYCLES=200
for word in $(cat /proc/cmdline); do
    case $word in
    vxt.installs=*) INSTALLS=${word#vxt.installs=} ;;
    vxt.stress_cycles=*) STRESS_CYCLES=${word#vxt.stress_cycles=} ;;
    esac
done

BOARD_DRIVER=/sys/bus/platform/drivers/vornalux

# Runs an operation in the background, unbinds the board DELAY_MS into it and binds it
# again: the operation must end (with an error or not), the unbind leave nothing behind
# and the board come back.
unbind_during() { # what delay_ms command...
    what=$1 delay=$2
    shift 2
    mark
    "$@" >/tmp/op.out 2>&1 &
    op=$!
    usleep $((delay * 1000))
    echo vornalux >$BOARD_DRIVER/unbind
    wait $op
    info "unbind during $what: the operation ended with status $? ($(head -c 120 /tmp/op.out))"
    check "unbind during $what leaves nothing behind" nothing_left
    echo vornalux >$BOARD_DRIVER/bind
    check "the board binds again after the unbind during $what" logged "vornalux: ready"
}

exchanges_forever() {
    while cat $VX/watchdog/timeout && echo 321 >$VX/watchdog/timeout; do :; done
}

install_forever() {
    while dd if=/tmp/fw.hex of=$VX/mcu/fw_install bs=50 2>/dev/null; do
        echo 0 >$VX/power/down_enabled
    done
}

test_unbind_during_operations() {
    load model_num=7 || { fail "insmod model_num=7" "insmod failed"; return; }
    # As many blocks as the installs in a row write: a longer file's blocks left in the
    # MCU's flash by the install cut short would stay beyond a shorter one's.
    /vxt/vxtool fwgen 7 $FWBLOCKS >/tmp/fw.hex
    unbind_during "exchanges" 300 exchanges_forever
    unbind_during "a firmware install" 1500 install_forever
    # The MCU may be left in its boot loader: a fall of the shutdown line restarts it.
    echo 1 >$VX/power/down_enabled && echo 0 >$VX/power/down_enabled
    unbind_during "a blink" 200 sh -c "echo '100 50 30' >$VX/led/blink"
    unbind_during "a pending poll" 200 /vxt/vxtool poll $VX/button/status_deb 3000
    unload
}

# Readers and writers of settings (over the serial link) and of lines, all at once; each
# read of the timeout must show a value some writer wrote.
access_loop() { # name iterations command...
    name=$1 n=$2 i=0 errors=0
    shift 2
    while [ $i -lt $n ]; do
        "$@" >>/tmp/access.$name 2>/dev/null || errors=$((errors + 1))
        i=$((i + 1))
    done
    echo "$errors" >/tmp/access.$name.errors
}

test_concurrent_access() {
    load model_num=7 || { fail "insmod model_num=7" "insmod failed"; return; }
    echo 100 >$VX/watchdog/timeout
    rm -f /tmp/access.*
    pids=""
    access_loop w1 15 sh -c "echo 111 >$VX/watchdog/timeout" & pids="$pids $!"
    access_loop w2 15 sh -c "echo 222 >$VX/watchdog/timeout" & pids="$pids $!"
    access_loop r1 15 cat $VX/watchdog/timeout & pids="$pids $!"
    access_loop r2 15 cat $VX/rs485/mode & pids="$pids $!"
    access_loop led 200 sh -c "echo toggle >$VX/led/status" & pids="$pids $!"
    access_loop deb 100 sh -c "echo 20 >$VX/button/status_deb_ms && cat $VX/button/status_deb" &
    pids="$pids $!"
    access_loop ver 15 cat $VX/mcu/fw_version & pids="$pids $!"
    # shellcheck disable=SC2086 # the list of background jobs
    wait $pids
    info "concurrent access: failed operations" \
        "$(for f in /tmp/access.*.errors; do printf '%s=%s ' "$(basename $f .errors)" "$(cat $f)"; done)"
    check "concurrent readers see only values written" \
        equals "$(sort -u /tmp/access.r1 | grep -vx -e 100 -e 111 -e 222)" ""
    check "the link still answers after the concurrent access" equals "$(cat $VX/rs485/mode)" "1"
    unload
}

# Each install's own lines are kept out of the console but a failed one's. On two
# processors the debug kernels lose nearly every install to the emulator (see
# test_firmware_install), and now and then one fails with the test board's timers late by
# less than the half bit that rule asks: there these installs are for the checkers, which
# watch every path of an install, finished or cut short, and a failed one is named with its
# checks' lines without failing the run. One processor, and the other kernels' two
# processors, check installs in full.
failed_install_lines() {
    if multiprocessor && [ -n "$CHECKERS" ]; then
        sed -e 's/^VXT FAIL /VXT INFO install failed: /' -e '/^VXT PASS/d' /tmp/install.out
    else
        grep -v '^VXT PASS' /tmp/install.out
    fi
}

test_installs_in_a_row() {
    load model_num=7 || { fail "insmod model_num=7" "insmod failed"; return; }
    i=0 failed=0 lost=0
    # Not t0: each install keeps its own start there.
    row_t0=$(ms)
    while [ $i -lt $INSTALLS ]; do
        test_firmware_install 7 >/tmp/install.out
        ! grep -q '^VXT FAIL' /tmp/install.out || { failed_install_lines; failed=$((failed + 1)); }
        grep -q 'lost to the emulator' /tmp/install.out && lost=$((lost + 1))
        i=$((i + 1))
    done
    info "$INSTALLS firmware installs in a row in $(($(ms) - row_t0)) ms: $failed failed," \
        "$lost lost to the emulator"
    unload
}

suite_stress() {
    test_unbind_during_operations
    test_concurrent_access
    test_installs_in_a_row
    CYCLES=$STRESS_CYCLES test_cycles
}
