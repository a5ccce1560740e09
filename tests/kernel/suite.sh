#!/bin/sh
# The vornalux module in a real kernel, against the test board module (vxtestboard.ko).
# Runs inside the test machine's busybox; prints one "VXT PASS|FAIL|INFO" line per item
# and "VXT END pass=N fail=M" last. The harness (scripts/kernel-test.sh) reads them.
#
# Kernel command line: vxt.suite=x86 (no device tree: detection tries model 1),
# vxt.suite=cm (device tree with a Compute Module model text: 7, then 4),
# vxt.suite=std (device tree with a standard Pi text: 1, a short run), vxt.reps=N
# (setting write/read pairs over the serial link), vxt.cycles=N (load/unload cycles),
# vxt.suite=stress (tests/kernel/stress.sh), vxt.suite=short-checked (a debug kernel's short
# form), vxt.suite=firmware or watchdog (vxt.reps installs or watchdog sessions in a row),
# vxt.checkers=kasan,lockdep,... (a debug kernel's checkers, which its boot log must show
# initialised), vxt.machine=raspi3b (a Pi's own SoC: the driver's lines are the SoC's, the
# test board plays the MCU on spare pins QEMU wires to them), vxt.atecc=soc (the secure
# element is a QEMU device on the SoC's I2C bus, served by i2c-bcm2835).
#
# On the SoC, what the test board cannot see or change there is left out, each saying so:
# how often the SoC's controller unmasks an interrupt, a controller that comes late or
# whose lines sleep (the SoC's is built in and never sleeps), and the power-off's last line
# (the board hears the shutdown line through its peer's interrupt, and the kernel powers
# off with interrupts off).

VX=/sys/class/vornalux
TB=/sys/kernel/debug/vxtestboard
KO=/vxt/vornalux.ko
TBKO=/vxt/vxtestboard.ko
LOG=/tmp/dmesg.all
SUITE=x86
REPS=200
CYCLES=50
FWBLOCKS=3
CHECKERS=""
MACHINE=virt
ATECC=board
ATECC_SERIAL=""
npass=0
nfail=0

for word in $(cat /proc/cmdline); do
    case $word in
    vxt.suite=*) SUITE=${word#vxt.suite=} ;;
    vxt.reps=*) REPS=${word#vxt.reps=} ;;
    vxt.cycles=*) CYCLES=${word#vxt.cycles=} ;;
    vxt.fwblocks=*) FWBLOCKS=${word#vxt.fwblocks=} ;;
    vxt.checkers=*) CHECKERS=$(echo ${word#vxt.checkers=} | tr , ' ') ;;
    vxt.machine=*) MACHINE=${word#vxt.machine=} ;;
    vxt.atecc=*) ATECC=${word#vxt.atecc=} ;;
    vxt.atecc_serial=*) ATECC_SERIAL=${word#vxt.atecc_serial=} ;;
    esac
done

pass() { echo "VXT PASS $1"; npass=$((npass + 1)); }
fail() { echo "VXT FAIL $1: $2"; nfail=$((nfail + 1)); }
info() { echo "VXT INFO $*"; }
# check NAME COMMAND...: passes when the command succeeds
check() {
    name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name" "$*"; return 1; fi
}
equals() { [ "$1" = "$2" ] || { echo "  got '$1', want '$2'"; return 1; }; }
on_soc() { [ $MACHINE != virt ]; }
at_least() { [ "$1" -ge "$2" ] 2>/dev/null || { echo "  got '$1', want >= $2"; return 1; }; }

# The kernel log since the last mark; everything goes to $LOG as well for the final scan.
mark() { dmesg -c >>$LOG; }
logged() { dmesg | grep -qF -- "$1" || { echo "  not in the log: $1"; return 1; }; }
not_logged() { ! dmesg | grep -qF -- "$1" || { echo "  in the log: $1"; return 1; }; }

ms() { /vxt/vxtool ms; }
tb_get() { cat $TB/gp$1; }
tb_set() { echo $1 >$TB/gp$2; }
# rises of a test-board line: column 4 of its row in the line table
tb_rises() { awk -v n=$1 '$1 == n { print $4 }' $TB/lines; }
tb_last_high_ms() { awk -v n=$1 '$1 == n { print int($6 / 1000) }' $TB/lines; }
tb_unmasks() { awk -v n=$1 '$1 == n { print $7 }' $TB/lines; }

load() { insmod $KO "$@"; }
unload() { rmmod vornalux; }

# "device: file file ..." for every device of the class, sorted.
class_tree() {
    for d in $(ls $VX | sort); do
        echo "$d: $(find $VX/$d/ -maxdepth 1 -type f ! -name uevent -exec basename {} \; |
            sort | tr '\n' ' ' | sed 's/ $//')"
    done
}

TREE_COMMON_MCU="mcu: config fw_version"
TREE_MODEL1="buzzer: beep status
$TREE_COMMON_MCU
power: down_delay down_enable_mode down_enabled off_time up_delay
rs485: mode params
watchdog: down_delay enable_mode enabled expired heartbeat timeout"
TREE_MODEL3="buzzer: beep status
$TREE_COMMON_MCU
power: down_delay down_enable_mode down_enabled off_time up_delay
relay: status
rs485: mode params
watchdog: down_delay enable_mode enabled expired heartbeat timeout"
TREE_MODEL4="button: status status_deb status_deb_cnt status_deb_ms
led: blink status
$TREE_COMMON_MCU
power: down_delay down_enable_mode down_enabled off_time up_delay
rs485: mode params
watchdog: down_delay enable_mode enabled expired heartbeat timeout"
TREE_MODEL7="button: status status_deb status_deb_cnt status_deb_ms
expbus: aux enabled
led: blink status
mcu: config fw_install fw_install_progress fw_version
power: down_delay down_enable_mode down_enabled off_time sd_switch up_delay
rs485: mode params
sd: sd1_enabled sdx_default sdx_enabled sdx_routing
sec_elem: serial_num
usb1: disabled ok
usb2: disabled ok
watchdog: down_delay enable_mode enabled expired heartbeat sd_switch timeout"

tree_is() { equals "$(class_tree)" "$1"; }

# Every device of the class lives under the bound board's platform device, as its function.
under_board() {
    board=$(find /sys/bus/platform/drivers/vornalux -maxdepth 1 -type l ! -name module)
    board=$(readlink -f "$board")
    [ -n "$board" ] || { echo "  no board bound"; return 1; }
    for d in $(ls $VX); do
        equals "$(readlink -f $VX/$d/device)" "$board" || return 1
        equals "$(readlink -f $VX/$d)" "$board/vornalux/$d" || return 1
    done
}

# ---- the module itself ----------------------------------------------------------------

test_identity() {
    check "module parameters are read-only and show the forced model" \
        equals "$(cat /sys/module/vornalux/parameters/model_num)" "$1"
    check "module version" equals "$(cat /sys/module/vornalux/version)" "$(cat /vxt/VERSION)"
    check "model_num_fallback is 0444" \
        equals "$(stat -c %a /sys/module/vornalux/parameters/model_num_fallback)" "444"
}

test_forced_model1() {
    mark
    rx_unmasks=$(tb_unmasks 19)
    # The probe's one exchange, its read of the watchdog timeout, meets a silent MCU: three
    # tries, three opens of the port. A forced model binds all the same.
    echo 1 >$TB/mcu_silent
    load model_num=1 || { fail "insmod model_num=1" "insmod failed"; echo 0 >$TB/mcu_silent; return; }
    echo 0 >$TB/mcu_silent
    # The start interrupt is requested disabled (the host tests check the flag): the first
    # open starts it, and a disable is lazy, so the later opens unmask nothing.
    if on_soc; then
        info "serial start interrupt unmasks: the SoC's controller does not count them"
    else
        check "the serial start interrupt is started once, by the port's first open" \
            equals "$(($(tb_unmasks 19) - rx_unmasks))" "1"
    fi
    check "a forced model binds with a silent MCU, its watchdog timeout unknown" \
        logged "vornalux: watchdog timeout not readable from the MCU"
    check "probe logs init, model and ready" sh -c \
        'dmesg | grep -q "vornalux: init" && dmesg | grep -q "vornalux: model=1" &&
         dmesg | grep -q "vornalux: ready"'
    check "forced model: no firmware query" not_logged "vornalux: FW version"
    check "model 1 class tree" tree_is "$TREE_MODEL1"
    check "model 1 devices are the board platform device's" under_board
    test_identity 1
}

test_forced_model7() {
    mark
    load model_num=7 || { fail "insmod model_num=7" "insmod failed"; return; }
    check "model 7 probe is ready" logged "vornalux: ready"
    info "GPIO controller of the driver's lines: $(line_controllers);" \
        "interrupts: $(grep -E 'soft_uart|vornalux' /proc/interrupts | tr -s ' ' | tr '\n' ';')"
    check "model 7 class tree" tree_is "$TREE_MODEL7"
    check "model 7 devices are the board platform device's" under_board
}

# A second device the driver matches, beside the bound board: refused, the first untouched.
test_second_board() { # an output file of the board and its line
    mark
    echo 1 >$TB/second_board
    check "a second board node is refused with EBUSY" sh -c \
        'dmesg | grep -q "vornalux: a board is bound already; a second is refused" &&
         dmesg | grep -q "vornalux.1.*error -16"'
    check "the second board node stays unbound" \
        sh -c "[ ! -e /sys/bus/platform/devices/vornalux.1/driver ]"
    echo 1 >$VX/$1
    check "the first board still drives its lines" equals "$(tb_get $2)" "1"
    echo 0 >$VX/$1
    echo 0 >$TB/second_board
    check "the first board keeps its files" tree_is "$TREE_MODEL1"
}

# ---- lines --------------------------------------------------------------------------------

# drives FILE and checks the board's line; pairs "file line" for the model loaded
test_outputs() {
    while [ $# -ge 2 ]; do
        f=$1 line=$2
        shift 2
        echo 1 >$VX/$f && v1=$(tb_get $line)
        echo off >$VX/$f && v0=$(tb_get $line)
        echo toggle >$VX/$f && vt=$(tb_get $line)
        echo 0 >$VX/$f
        check "$f drives board line $line (1, off, toggle)" equals "$v1$v0$vt" "101"
        check "$f reads back the line" equals "$(cat $VX/$f)" "0"
    done
}

test_inputs() {
    while [ $# -ge 2 ]; do
        f=$1 line=$2
        shift 2
        tb_set 1 $line && v1=$(cat $VX/$f)
        tb_set 0 $line && v0=$(cat $VX/$f)
        check "$f reads board line $line" equals "$v1$v0" "10"
    done
}

test_bad_status_write() {
    check "status write of '2' is refused" sh -c "! echo 2 > $VX/$1 2>/dev/null"
}

test_debounced_input() { # file line
    tb_set 1 $2
    usleep 120000
    v1=$(cat $VX/$1)
    tb_set 0 $2
    usleep 120000
    check "$1 commits the board line $2 after its minimum time" equals "$v1$(cat $VX/$1)" "10"
}

test_button_poll() { # line of the button
    tb_set 0 $1
    usleep 120000
    before=$(cat $VX/button/status_deb_cnt)
    result=$(/vxt/vxtool poll $VX/button/status_deb 2000 $TB/gp$1 1)
    info "button poll: $result"
    woke=$(echo "$result" | sed -n 's/.*woke=\([0-9]*\).*/\1/p')
    took=$(echo "$result" | sed -n 's/.*ms=\([0-9]*\).*/\1/p')
    value=$(echo "$result" | sed -n 's/.*value=\(.*\)/\1/p')
    check "button press wakes a poll() on button/status_deb with 1" equals "$woke$value" "11"
    check "the press commits after the 50 ms minimum" at_least "$took" 50
    check "status_deb_cnt counts the commit" equals "$(cat $VX/button/status_deb_cnt)" \
        "$((before + 1))"
    echo 20 >$VX/button/status_deb_ms
    check "status_deb_ms reads back 20" equals "$(cat $VX/button/status_deb_ms)" "20"
    tb_set 0 $1
    usleep 120000
    echo 50 >$VX/button/status_deb_ms
}

test_blink() { # file line
    rises=$(tb_rises $2)
    t0=$(ms)
    echo "100 50 3" >$VX/$1
    took=$(($(ms) - t0))
    check "$1 '100 50 3' pulses board line $2 three times" equals "$(tb_rises $2)" \
        "$((rises + 3))"
    check "$1 pulses last at least 100 ms" at_least "$(tb_last_high_ms $2)" 100
    check "$1 returns after the whole train" at_least "$took" 400
    check "$1 leaves the line at 0" equals "$(tb_get $2)" "0"
}

# ---- MCU link -------------------------------------------------------------------------

stat_of() { awk -v k=$1 '$1 == k { print $2 }' $TB/uart_stats; }
multiprocessor() { [ "$(grep -c ^processor /proc/cpuinfo)" -gt 1 ]; }

test_settings_exchange() {
    echo 1 >$TB/uart_stats_reset
    writes=0 reads=0 i=0
    t0=$(ms)
    while [ $i -lt $REPS ]; do
        v=$(((i * 7919 + 11) % 100000))
        echo $v >$VX/watchdog/timeout 2>/dev/null && writes=$((writes + 1))
        [ "$(cat $VX/watchdog/timeout 2>/dev/null)" = "$v" ] && reads=$((reads + 1))
        i=$((i + 1))
    done
    took=$(($(ms) - t0))
    total=$((2 * REPS))
    okay=$((writes + reads))
    info "exchanges: $okay of $total succeeded ($writes writes, $reads reads)" \
        "in $took ms, $((took / (total > 0 ? total : 1))) ms each"
    info "exchange success rate: $((okay * 10000 / total / 100)).$((okay * 10000 / total % 100))%"
    info "tx bit-edge error vs ideal grid: median <= $(stat_of edge_error_median_us) us," \
        "p99 <= $(stat_of edge_error_p99_us) us, max $(stat_of edge_error_max_us) us" \
        "over $(stat_of edge_error_count) edges in $(stat_of bursts) commands"
    info "for reference, the test board's own timer latency: median <=" \
        "$(stat_of timer_latency_median_us) us, p99 <= $(stat_of timer_latency_p99_us) us," \
        "max $(stat_of timer_latency_max_us) us"
    info "mcu frames $(stat_of frames), framing errors $(stat_of framing_errors)," \
        "false starts $(stat_of false_starts), replies $(stat_of replies)"
    check "setting write/read over the serial link, $total exchanges, >= 99% succeed" \
        at_least $((okay * 100)) $((total * 99))
    check "the MCU stored the last value written" sh -c \
        "grep -q 'setting WH $(printf %05d $v)' $TB/mcu_state"
    check "a 6-digit timeout is refused" sh -c "! echo 100000 > $VX/watchdog/timeout 2>/dev/null"
}

# A real-time task of the user's beside the driver: at priority 10 it computes 8 ms out of
# every 10 on the first processor. The serial link's bit clocks must keep time anyway (on
# PREEMPT_RT, a timer left to the timer thread waits behind such a task for milliseconds).
# One processor only: with two, QEMU runs them in turns under instruction counting, and a
# timer of the idle one waits for the busy one's turn to end, late by milliseconds on every
# kernel (the test board's own hard timers too).
test_exchange_under_rt_load() {
    if multiprocessor; then
        info "exchanges beside a real-time task: left to the one-processor machines"
        return
    fi
    n=10 okay=0 i=0
    echo 1 >$TB/uart_stats_reset
    /vxt/vxtool rtload 10 8 2 600000 &
    load=$!
    t0=$(ms)
    while [ $i -lt $n ]; do
        v=$((i * 311 + 7))
        echo $v >$VX/watchdog/timeout 2>/dev/null && okay=$((okay + 1))
        [ "$(cat $VX/watchdog/timeout 2>/dev/null)" = "$v" ] && okay=$((okay + 1))
        i=$((i + 1))
    done
    kill $load
    wait $load 2>/dev/null
    info "exchanges beside a real-time task: $okay of $((2 * n)) in $(($(ms) - t0)) ms;" \
        "tx bit-edge error max $(stat_of edge_error_max_us) us, the test board's own timer" \
        "latency max $(stat_of timer_latency_max_us) us, framing errors $(stat_of framing_errors)"
    check "setting write/read beside a real-time task: $((2 * n)) exchanges, all succeed" \
        equals "$okay" "$((2 * n))"
}

test_fw_version_read() {
    check "mcu/fw_version shows the firmware's answer" equals "$(cat $VX/mcu/fw_version)" "$1"
}

test_silent_mcu_io_error() {
    echo 1 >$TB/mcu_silent
    check "a setting read fails with EIO when the MCU is silent" sh -c \
        "! cat $VX/rs485/mode 2>/dev/null"
    echo 0 >$TB/mcu_silent
}

# ---- firmware -------------------------------------------------------------------------------

# On two processors QEMU runs them in turns under instruction counting, and a timer may
# then fire a whole bit late now and then during an install (on the debug kernels, whose
# every step takes longer, in most installs, by milliseconds). The test board's own timers,
# which share nothing with the driver, tell it apart: half a bit (416 us) late or more. Its
# serial timers run only while a frame is on the wire, so on two processors its latency
# witness (a timer on every processor) watches the whole install: a command that the driver
# gave up on a late bit clock before the board heard a bit of it is seen too.
lost_to_emulator() {
    late=$(stat_of timer_latency_max_us)
    multiprocessor && [ "${late%.*}" -ge 416 ]
}

test_firmware_install() { # model [blocks]
    blocks=${2:-$FWBLOCKS}
    /vxt/vxtool fwgen $1 $blocks >/tmp/fw.hex
    mark
    echo 1 >$TB/uart_stats_reset
    ! multiprocessor || echo 1 >$TB/latency_witness
    (while :; do cat $VX/mcu/fw_install_progress; usleep 200000; done) >/tmp/progress &
    watcher=$!
    t0=$(ms)
    # written in 50-byte pieces: record lines are cut across writes
    dd if=/tmp/fw.hex of=$VX/mcu/fw_install bs=50 2>/dev/null
    status=$?
    took=$(($(ms) - t0))
    echo 0 >$TB/latency_witness
    kill $watcher
    wait $watcher 2>/dev/null
    info "firmware: $blocks blocks installed in $took ms; progress file showed" \
        "$(uniq /tmp/progress | tr '\n' ' ');" \
        "the test board's timers up to $(stat_of timer_latency_max_us) us late"
    if [ "$status" != 0 ] && lost_to_emulator; then
        info "firmware install lost to the emulator: the test board's own timers were up to" \
            "$(stat_of timer_latency_max_us) us late"
        echo 0 >$VX/power/down_enabled
        return
    fi
    check "firmware file is accepted" equals "$status" "0" ||
        info "after the failure: $(tr '\n' ' ' <$TB/mcu_state | cut -c1-200)" \
            "$(tr '\n' ' ' <$TB/uart_stats)"
    check "firmware install logs the end" \
        logged "vornalux: firmware installed. Waiting for shutdown..."
    progress=$(dmesg | sed -n 's/.*vornalux: progress \([0-9]*\)%.*/\1/p' | tr '\n' ' ')
    info "firmware progress lines: $progress"
    check "a progress line per block written and checked, then 100" \
        equals "$(echo $progress | wc -w)" "$((2 * blocks + 1))"
    check "progress ends at 100" equals "$(cat $VX/mcu/fw_install_progress)" "100"
    check "the MCU's flash holds the file" /vxt/vxtool fwverify /tmp/fw.hex $TB/mcu_flash
    check "the flashing drove the shutdown line" equals "$(cat $VX/power/down_enabled)" "1"
    echo 0 >$VX/power/down_enabled # the MCU restarts into its firmware
    check "the MCU left its boot loader" sh -c "grep -q 'boot_loader 0' $TB/mcu_state"
    check "settings answer again after the restart" equals "$(cat $VX/rs485/mode)" "1"
}

# The controller each of the driver's lines is on, from the kernel's own GPIO table.
line_controllers() {
    awk '/^gpiochip/ { chip = $NF; sub(":$", "", chip) }
         /vornalux_gp/ { print chip }' /sys/kernel/debug/gpio | sort -u | tr '\n' ' '
}

# The secure element is a QEMU device on the SoC's I2C controller: the serial number comes
# through i2c-bcm2835 from it.
test_serial_number_soc() {
    if [ $ATECC != soc ]; then
        info "serial number: no secure element on the SoC's I2C bus in this QEMU"
        return
    fi
    dev=$(readlink -f /sys/bus/i2c/devices/1-0060)
    check "the secure element is on the SoC's I2C controller" \
        equals "$(basename "$(readlink -f $dev/../../driver 2>/dev/null)")" "i2c-bcm2835"
    s1=$(cat $VX/sec_elem/serial_num)
    s2=$(cat $VX/sec_elem/serial_num)
    info "serial number through i2c-bcm2835: $s1"
    check "sec_elem/serial_num shows the QEMU element's serial" \
        equals "$s1" "$(echo $ATECC_SERIAL | sed 's/../& /g; s/ $//')"
    check "the serial number reads the same again" equals "$s2" "$s1"
}

# The element's own exchange, from user space with a CRC of vxatecc's own, before the driver
# first wakes it (vxatecc expects it asleep, as after a reset): a fault of QEMU's device is
# told apart from one of the driver.
test_soc_atecc_device() {
    insmod /vxt/kmods/i2c-dev.ko 2>/dev/null
    bus=""
    for a in /sys/bus/i2c/devices/i2c-*; do
        case $(readlink -f $a/of_node 2>/dev/null) in *@7e804000) bus=${a##*/i2c-} ;; esac
    done
    check "the SoC's I2C bus 1 is there" test -n "$bus" || return
    check "QEMU's secure element answers as the simulated board's" \
        /vxt/vxatecc /dev/i2c-$bus "$ATECC_SERIAL"
}

test_serial_number() {
    if on_soc; then
        test_serial_number_soc
        return
    fi
    n0=$(cat $TB/atecc_transfers)
    s1=$(cat $VX/sec_elem/serial_num)
    n1=$(cat $TB/atecc_transfers)
    s2=$(cat $VX/sec_elem/serial_num)
    n2=$(cat $TB/atecc_transfers)
    check "sec_elem/serial_num shows the element's serial" equals "$s1" "$(cat $TB/atecc_serial)"
    check "the serial number is read once" equals "$s2 $((n1 > n0)) $n2" "$s1 1 $n1"
}

# ---- detection -----------------------------------------------------------------------------

tx_rises() { echo "$(tb_rises 13) $(tb_rises 23) $(tb_rises 37)"; }

# detect MCU_MODEL EXPECTED_TREE NAME: loads without a model and checks the result; sets
# $tried to which line plans (1, 4, 7) the driver transmitted on, as three digits 0 or 1.
test_detect() {
    echo $1 >$TB/mcu_model
    mark
    before=$(tx_rises)
    tried=none
    load || { fail "insmod for detection ($3)" "insmod failed"; return; }
    after=$(tx_rises)
    check "detection ($3) finds model $1" logged "vornalux: model=$1"
    check "detection ($3) read the firmware version" logged "vornalux: FW version 4.1"
    check "detection ($3) class tree" tree_is "$2"
    tried=$(echo $before $after | awk '{ print ($4 > $1) ($5 > $2) ($6 > $3) }')
    info "detection ($3): driver transmitted on the lines of plans 1/4/7: $tried"
}

test_detection_x86() {
    test_detect 1 "$TREE_MODEL1" "no device tree"
    check "without a device tree the model file cannot be opened" \
        logged "vornalux: error opening file /proc/device-tree/model"
    check "without a device tree only candidate 1 is tried" equals "$tried" "100"
    unload
}

test_detection_cm() {
    test_detect 4 "$TREE_MODEL4" "Compute Module, MCU on plan 4"
    check "Compute Module text is logged" \
        logged "vornalux: RPi model: Raspberry Pi Compute Module"
    check "Compute Module: candidate 7 first, then 4" equals "$tried" "011"
    unload
    test_detect 7 "$TREE_MODEL7" "Compute Module, MCU on plan 7"
    check "Compute Module: candidate 7 answers first" equals "$tried" "001"
    unload
}

test_detection_std() {
    test_detect 1 "$TREE_MODEL1" "standard Pi"
    check "standard Pi text is logged" logged "vornalux: RPi model: Raspberry Pi 4 Model B"
    check "standard Pi: only candidate 1" equals "$tried" "100"
    unload
}

test_fallback() {
    echo 1 >$TB/mcu_model
    echo 1 >$TB/mcu_silent
    mark
    load model_num_fallback=3
    check "silent MCU: detection fails" logged "vornalux: error detecting model"
    check "silent MCU: fallback model used" logged "vornalux: using fallback model number"
    check "fallback model 3" logged "vornalux: model=3"
    check "fallback model 3 class tree" tree_is "$TREE_MODEL3"
    unload
    mark
    load
    check "silent MCU without fallback: probe fails" logged "vornalux: init failed"
    check "failed probe leaves no class" sh -c "[ ! -e $VX ]"
    unload
    echo 0 >$TB/mcu_silent
}

# A board whose GPIO controller registers after the driver has probed it. Device tree: the
# controller's module comes later, and the kernel's device links hold the probe back until
# its supplier is bound. x86 (lookup table, no device link): the test board declares the
# board first, so the driver's own claim meets the missing controller and defers.
test_late_controller() {
    if on_soc; then
        info "late controller: the SoC's GPIO controller is built in, always there first"
        return
    fi
    rmmod vxtestboard
    mark
    load model_num=1 || { fail "insmod before the controller" "insmod failed"; return; }
    [ $SUITE = x86 ] || check "device tree: the board waits for its controller" \
        grep -q vornalux /sys/kernel/debug/devices_deferred
    insmod $TBKO mcu_model=1 lines_late=1 || { fail "test board loads late" "insmod failed"; return; }
    i=0
    while ! dmesg | grep -qF "vornalux: ready" && [ $i -lt 50 ]; do usleep 100000; i=$((i + 1)); done
    [ $SUITE != x86 ] || check "a controller not there yet defers the probe" \
        logged "vornalux: lines not ready yet, probe deferred"
    check "a deferred probe is no failure" not_logged "vornalux: init failed"
    check "the deferred probe binds once the controller is there" logged "vornalux: ready"
    check "late controller: model 1 class tree" tree_is "$TREE_MODEL1"
    unload
}

# A controller whose lines may sleep cannot serve lines driven from interrupt and timer
# context: the claim is refused with a message naming the line.
test_sleeping_controller() {
    if on_soc; then
        info "sleeping controller: the SoC's GPIO controller never sleeps"
        return
    fi
    rmmod vxtestboard
    insmod $TBKO mcu_model=1 lines_sleep=1 || { fail "sleeping test board loads" "insmod failed"; return; }
    mark
    load model_num=1
    check "a line on a controller that may sleep is refused at claim" \
        logged "is on a GPIO controller that may sleep; the driver needs lines it can drive"
    check "the refused probe leaves no class" sh -c "[ ! -e $VX ]"
    check "the refused probe holds no line" sh -c "! grep -q vornalux_gp /sys/kernel/debug/gpio"
    unload
    rmmod vxtestboard
    insmod $TBKO mcu_model=1 || fail "test board loads again" "insmod failed"
}

# ---- removal --------------------------------------------------------------------------------

nothing_left() {
    [ ! -e $VX ] || { echo "  $VX still there"; return 1; }
    ! grep -q -e soft_uart -e vornalux_gp /proc/interrupts || { echo "  interrupts left"; return 1; }
    ! grep -q vornalux_gp /sys/kernel/debug/gpio || { echo "  lines still requested"; return 1; }
}

test_unbind_rebind() {
    mark
    echo vornalux >/sys/bus/platform/drivers/vornalux/unbind
    check "unbinding removes the board" logged "vornalux: exit"
    check "unbinding leaves nothing behind" nothing_left
    mark
    echo vornalux >/sys/bus/platform/drivers/vornalux/bind
    check "binding again probes with the model resolved before" logged "vornalux: model=$1"
    check "binding again: no detection" not_logged "vornalux: detecting model"
}

test_rmmod_clean() {
    mark
    unload
    check "rmmod runs the exit" logged "vornalux: exit"
    check "rmmod leaves nothing behind" nothing_left
    check "module is gone" sh -c "[ ! -e /sys/module/vornalux ]"
    check "test board lines are all free again" \
        equals "$(cat /sys/module/vxtestboard/refcnt)" "0"
}

test_cycles() {
    mark
    i=0 ok=0
    t0=$(ms)
    while [ $i -lt $CYCLES ]; do
        load model_num=1 && [ -e $VX/watchdog/timeout ] && unload && ok=$((ok + 1))
        i=$((i + 1))
    done
    took=$(($(ms) - t0))
    info "load/unload: $ok of $CYCLES cycles in $took ms"
    check "$CYCLES load/unload cycles" equals "$ok" "$CYCLES"
    check "every cycle probed" equals "$(dmesg | grep -c 'vornalux: ready')" "$CYCLES"
    check "nothing left after the cycles" nothing_left
}

# The harness's list of what a clean kernel log has none of (bad-log.pattern), and the
# driver's own assertions; KCSAN's reports of races in the kernel's own code are named and
# left out (kernel-races.awk).
test_clean_log() {
    mark
    info "kernel log: $(wc -l <$LOG) lines"
    awk -v list=1 -f /vxt/kernel-races.awk $LOG | while read -r race; do
        info "KCSAN, in the kernel's own code (no frame of the modules): $race"
    done
    bad=$(awk -f /vxt/kernel-races.awk $LOG | grep -E -f /vxt/bad-log.pattern -e assertion)
    check "no WARN, BUG, oops, lockdep, sanitizer, leak or atomic-context message in the kernel log" \
        equals "$bad" ""
}

# What a debug kernel's checker says in the boot log once it is on.
checker_message() { # checker
    case $1 in
    kasan) echo "KernelAddressSanitizer initialized" ;;
    kcsan) echo "kcsan: enabled early" ;;
    kfence) echo "kfence: initialized" ;;
    kmemleak) echo "kmemleak: Kernel memory leak detector initialized" ;;
    lockdep) echo "Lock dependency validator" ;;
    *) echo "unknown checker $1" ;;
    esac
}

test_checkers_on() { # boot log
    for c in $CHECKERS; do
        check "the kernel's $c is on" grep -qF "$(checker_message $c)" $1
    done
}

# kmemleak: what the boot left unreferenced is forgotten at the start; after the modules
# are unloaded, a scan must find nothing new. Objects younger than 5 s are not scanned.
KMEMLEAK=/sys/kernel/debug/kmemleak
forget_leaks() {
    [ -e $KMEMLEAK ] || return 0
    echo scan >$KMEMLEAK && echo clear >$KMEMLEAK
}

test_no_leaks() {
    [ -e $KMEMLEAK ] || return 0
    sleep 6
    echo scan >$KMEMLEAK
    leaks=$(grep -c '^unreferenced object' $KMEMLEAK)
    [ "$leaks" = 0 ] || head -n 40 $KMEMLEAK | sed 's/^/VXT INFO   /'
    check "kmemleak finds nothing unreferenced after the unload" equals "$leaks" 0
}

# ---- suites --------------------------------------------------------------------------------

start_board() { # mcu model
    insmod $TBKO mcu_model=$1 || { fail "test board loads" "insmod failed"; return 1; }
    pass "test board loads"
}

suite_model1() {
    test_forced_model1
    test_second_board buzzer/status 20
    test_outputs watchdog/enabled 6 watchdog/heartbeat 5 power/down_enabled 16 buzzer/status 20
    test_bad_status_write buzzer/status
    test_debounced_input watchdog/expired 12
    test_blink buzzer/beep 20
    test_fw_version_read "4.1.01"
    test_settings_exchange
    test_exchange_under_rt_load
    test_silent_mcu_io_error
    test_unbind_rebind 1
    test_rmmod_clean
}

suite_model7() {
    echo 7 >$TB/mcu_model
    test_forced_model7
    test_outputs led/status 16 watchdog/enabled 39 watchdog/heartbeat 32 expbus/enabled 6 \
        usb1/disabled 30 usb2/disabled 31 power/down_enabled 18
    test_inputs usb1/ok 0 usb2/ok 1 expbus/aux 34 button/status 38
    test_button_poll 38
    test_blink led/blink 16
    test_serial_number
    test_firmware_install 7
    test_rmmod_clean
}

. /vxt/frameworks.sh
POWER_OFF_CHECK=0

# The kernels besides the main ones: probe, lines, exchanges, one short install, unload.
suite_short() {
    echo 7 >$TB/mcu_model
    test_forced_model7
    test_outputs led/status 16 watchdog/enabled 39 usb1/disabled 30
    test_inputs usb1/ok 0 expbus/aux 34
    test_button_poll 38
    test_serial_number
    test_settings_exchange
    test_exchange_under_rt_load
    test_firmware_install 7 1
    test_rmmod_clean
}

# A debug kernel on a machine of fewer than 8 cores, within the test command's time (its
# boot and every step are slow): the probe, lines, a few exchanges, a one-block install, a
# watchdog session and an unbind while it runs, the stress suite's unbinds during
# operations, and 5 load/unload cycles.
suite_short_checked() {
    echo 7 >$TB/mcu_model
    test_forced_model7
    test_outputs led/status 16
    test_inputs usb1/ok 0
    REPS=10 test_settings_exchange
    test_firmware_install 7 1
    unload
    echo 1 >$TB/mcu_model
    watch_exchanges
    load model_num=1 && test_watchdog_device 6 5 && test_watchdog_unbind 6
    unload
    . /vxt/stress.sh
    echo 7 >$TB/mcu_model
    test_unbind_during_operations
    CYCLES=5 test_cycles
}

dmesg >/tmp/dmesg.boot
forget_leaks
mark
: >$LOG
test_checkers_on /tmp/dmesg.boot
load_framework_cores
if [ $ATECC = soc ]; then
    insmod /vxt/kmods/i2c-bcm2835.ko || info "insmod i2c-bcm2835.ko failed"
    test_soc_atecc_device
fi
info "$(grep -c ^processor /proc/cpuinfo) processors, clock source" \
    "$(cat /sys/devices/system/clocksource/clocksource0/current_clocksource)," \
    "high-resolution timers: $(grep -c 'resolution: 1 nsecs' /proc/timer_list) clocks at 1 ns"
case $SUITE in
x86)
    start_board 1 && {
        suite_model1
        suite_model7
        suite_frameworks
        POWER_OFF_CHECK=1
        test_detection_x86
        test_fallback
        test_late_controller
        test_sleeping_controller
        test_cycles
    }
    ;;
cm)
    start_board 1 && {
        suite_model1
        suite_model7
        suite_frameworks
        POWER_OFF_CHECK=1
        test_detection_cm
        test_fallback
        test_late_controller
        test_sleeping_controller
        test_cycles
    }
    ;;
std)
    start_board 1 && test_detection_std
    ;;
short)
    start_board 1 && suite_short
    ;;
short-checked)
    start_board 1 && suite_short_checked
    ;;
timing)
    start_board 1 && load model_num=1 && test_settings_exchange && unload
    ;;
reliability) # installs and exchanges under a load on the other processor
    . /vxt/reliability.sh
    start_board 7 && load model_num=7 && { suite_reliability; unload; }
    ;;
stress) # installs, load cycles, unbinds during operations, concurrent access
    . /vxt/stress.sh
    start_board 7 && suite_stress
    ;;
firmware) # repeated installs, for chasing a rare failure
    start_board 7 && load model_num=7 && {
        i=0
        while [ $i -lt $REPS ]; do test_firmware_install 7; i=$((i + 1)); done
        unload
    }
    ;;
watchdog) # the watchdog device's exchanges, from the load on, repeated
    start_board 1 && {
        i=0
        while [ $i -lt $REPS ]; do
            watch_exchanges
            load model_num=1 && test_watchdog_device 6 5
            unload
            i=$((i + 1))
        done
    }
    ;;
*) fail "suite" "unknown suite $SUITE" ;;
esac
rmmod vxtestboard 2>/dev/null
test_no_leaks
test_clean_log
sed 's/^/VXT LOG /' $LOG
# On PREEMPT_RT the consoles print from threads, which have stopped by the time the
# power-off handler drives the line: the test board's closing line would never show.
if [ "$(cat /sys/kernel/realtime 2>/dev/null)" = 1 ] && [ $POWER_OFF_CHECK = 1 ]; then
    info "power-off check left out: on PREEMPT_RT the console prints nothing that late"
    POWER_OFF_CHECK=0
fi
if on_soc && [ $POWER_OFF_CHECK = 1 ]; then
    info "power-off check left out: the test board hears the SoC's lines through" \
        "interrupts, which are off by then"
    POWER_OFF_CHECK=0
fi
[ $POWER_OFF_CHECK = 1 ] && arm_power_off || echo "VXT END pass=$npass fail=$nfail"
