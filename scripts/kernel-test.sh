#!/bin/bash
# Tests vornalux.ko in Debian's real kernels under QEMU (software emulation only):
#  1. fetches what is missing (scripts/kernel-fetch.sh: tools, kernel images and headers),
#  2. builds vornalux.ko and the test board module for each target kernel (linux/Makefile),
#     checking the objects (freestanding C++, clean modpost) and the module information,
#  3. packs them with the suite (tests/kernel/) and a static helper into an initramfs,
#  4. boots each kernel under QEMU and collects the suite's results.
#
# Usage: scripts/kernel-test.sh [--targets "x86-6.12 arm64-6.12 ..."] [--reps N]
#            [--cycles N] [--jobs N] [--build-only] [--realtime] [--table FILE]
#            [--suite NAME [--cpus N]] [--without "TARGETS"]
#   --targets the kernels to test (default: all of tests/kernel/targets, which gives each
#             one's role). Every target runs the whole suite; the main targets and the
#             PREEMPT_RT one run it again with two processors; a report-only one is built,
#             booted and reported, and does not fail the run. A debug kernel (KASAN,
#             lockdep, KCSAN, kmemleak; built by scripts/kernel-build.sh) runs the whole
#             suite on one and two processors and the stress suite (tests/kernel/stress.sh)
#             on two; with fewer than 8 machines at once, its short form (below).
#   --reps    setting write/read pairs over the serial link on the main target (x86-6.12);
#             the other targets run a quarter of them (default 200)
#   --cycles  load/unload cycles (default 50)
#   --jobs    QEMU machines run at once (default: one per core)
#   --suite NAME  run only that suite of tests/kernel/suite.sh on every target (short: probe,
#             lines, exchanges, a one-block firmware install, unload; firmware, watchdog:
#             --reps installs or watchdog sessions in a row), with --cpus N processors
#             (default 1)
#   --without the targets to leave out of the default (the test command's debug kernels
#             on a small machine where they are not built yet)
#   --realtime  also boot x86-6.12 without instruction counting and report the serial
#             link's timing there (informational: it measures QEMU's emulation latency)
#   --table FILE  write the matrix (target x built / booted / suite passed / log clean /
#             bit-edge p99 / exchange success) into FILE between its two marker lines
#
# The Raspberry Pi targets (machines raspi3b, raspi4b in the table) boot a Pi's SoC in the
# QEMU of scripts/qemu-build.sh, with the Pi's own device tree: the driver runs on the SoC's
# GPIO controller, and the test board plays the MCU on spare pins wired to the driver's lines.
# Time in the machines: QEMU counts instructions (-icount shift=0: 1 ns per instruction)
# and jumps over idle time (sleep=off). The guest's clocks and timers then follow its own
# execution, not the host's load, so the 1200 bit/s serial link and every timed check
# behave the same on a busy 2-core machine as on an idle one, and waiting costs no wall
# time. Without it, TCG's timer latency under load reaches half a bit and the link fails
# at random.
# The machines have one processor; the main and PREEMPT_RT targets boot a second time
# with two, so that the driver's handlers also run beside its process-context code. Under
# instruction counting QEMU runs the two processors in turns, so a timer may fire several
# hundred microseconds late now and then: the emulator's scheduling, not the driver. A
# firmware install can lose a byte that way, with the test board's own hard timers, which
# share nothing with the driver, about a bit late as well; so the two-processor runs
# install one block instead of three (docs/testing.md).
# The debug kernels take longer over every step, and there the test board's timers run
# milliseconds late in most two-processor installs (less with its latency witness on, whose
# timers give the emulator's turns more deadlines): the driver's three tries of a command
# rarely outlast that. The same rule holds for them: an install that fails on two
# processors while the board's own timers were half a bit late or more is reported as lost
# to the emulator (tests/kernel/suite.sh), not failed; one processor installs in full.
# So are the watchdog's exchanges (its timeout read at registration, again at the start if
# that failed, and the new one; tests/kernel/frameworks.sh), which the witness watches from
# the load on. On the KASAN kernel's two processors, in 40 sessions the board's timers were
# late by half a bit or more in 35 and by up to 1.1 ms; two sent the new timeout twice, a
# reply lost. Without the witness the board's serial timers alone saw 0.27 ms in such a
# session: the earlier watchdog failures. A write sent again is no failure (the check
# allows up to three of the same); an exchange that failed all its tries is lost to the
# emulator by the rule above, on two processors only.
# x86-6.1 keeps one processor: its second never comes up that way.
# A firmware install on two processors costs block commands sent again (docs/reliability.md:
# suite "firmware" repeats installs, suite "reliability" adds a load on the other processor).
# VXK_APPEND: more words for the machines' kernel command line (vxt.load=..., vxt.pairs=...).
# VXK_STRESS_INSTALLS: installs in a row in the stress suite (default 20; 100 take about
# 25 minutes on a debug kernel's two processors, with VXK_QEMU_TIMEOUT to match).
# Environment: VXK_CACHE (downloads), VXK_KMOD_BUILD (default <repo>/build-kmod),
#              VXK_NO_APT=1 (no apt-get: everything is already there).
# Exit status 0 only when every suite ran to its end without a failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/in_root.sh"
. "$root/scripts/lib/suite_log.sh"
build=${VXK_KMOD_BUILD:-$root/build-kmod}
. "$root/scripts/lib/targets.sh"
targets=$(targets_with_role)
main_targets=$(targets_with_role main)
report_only=$(targets_with_role report-only)
realtime_targets=$(targets_with_role rt)
debug_targets=$(targets_with_role debug)
table=""
without=""
reps=200
cycles=50
# One machine per core: under instruction counting a machine's guest time follows its own
# execution, so machines that share the host slow each other down in wall time only.
jobs=$(nproc)
build_only=0
realtime=0
only_suite=""
suite_cpus=1
while [ $# -gt 0 ]; do
    case $1 in
    --targets) targets=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --cycles) cycles=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build-only) build_only=1; shift ;;
    --realtime) realtime=1; shift ;;
    --suite) only_suite=$2; shift 2 ;;
    --cpus) suite_cpus=$2; shift 2 ;;
    --table) table=$2; shift 2 ;;
    --without) without=" $2 "; shift 2 ;;
    *) echo "kernel-test: unknown option $1" >&2; exit 2 ;;
    esac
done
[ "$jobs" -ge 1 ] || jobs=1
kept=""
for target in $targets; do [[ "$without" == *" $target "* ]] || kept+=" $target"; done
targets=$kept
mkdir -p "$build"
started=$(date +%s)

say() { echo "kernel-test: $*"; }
elapsed() { echo $(($(date +%s) - $1)); }

# ---- fetch -----------------------------------------------------------------------------
is_report_only() { [[ " $report_only " == *" $1 "* ]]; }
is_main() { [[ " $main_targets " == *" $1 "* ]]; }
is_realtime() { [[ " $realtime_targets " == *" $1 "* ]]; }
is_debug() { [[ " $debug_targets " == *" $1 "* ]]; }

t=$(date +%s)
declare -A kdir kimage busybox kroot
read_fetch() {
    while read -r target k i b r; do
        kdir[$target]=$k kimage[$target]=$i busybox[$target]=$b kroot[$target]=$r
    done
}
required="" optional=""
for target in $targets; do
    if is_report_only "$target"; then optional+=" $target"; else required+=" $target"; fi
done
# shellcheck disable=SC2086
[ -z "$required" ] || read_fetch < <("$root/scripts/kernel-fetch.sh" $required)
for target in $required; do
    [ -n "${kdir[$target]:-}" ] || { say "fetch failed for $target"; exit 1; }
done
# A suite that is not there (experimental moves on) is reported, not fatal.
# shellcheck disable=SC2086
[ -z "$optional" ] || read_fetch < <("$root/scripts/kernel-fetch.sh" $optional || true)
say "fetch: $(elapsed $t) s"

# A target's architecture (x86, arm64, armhf) and machine, from its row of the table.
arch_of() { target_table | awk -v t="$1" '$1 == t { print ($3 == "amd64" ? "x86" : $3) }'; }
cross_of() {
    case $(arch_of "$1") in arm64) echo aarch64-linux-gnu- ;; armhf) echo arm-linux-gnueabihf- ;; *) echo "" ;; esac
}
kernel_arch_of() { case $(arch_of "$1") in arm64) echo arm64 ;; armhf) echo arm ;; *) echo x86 ;; esac; }
machine_of() { target_table | awk -v t="$1" '$1 == t { print $6 }'; }

is_pi_machine() { [[ "$(machine_of "$1")" == raspi* ]]; }

# ---- the Raspberry Pi machines ---------------------------------------------------------
# A Pi 3's or Pi 4's SoC in the QEMU that scripts/qemu-build.sh builds (its GPIO models have
# inputs, event detection and pin links there), with the Pi's own device tree from the
# kernel's package, the SO-DIMM overlay applied (every line of every model) and the model
# text forced.
# QEMU wires each of the driver's lines to a spare pin of the SoC, the test board's peer of
# the line: "LINE:PEER", the driver's line first.
PI_WIRES="0:40 1:41 5:42 6:43 12:44 13:45 16:46 17:47 18:48 19:49 20:50 22:51 23:52 24:53
    25:4 26:7 27:8 30:9 31:10 32:11 33:21 34:28 37:29 38:35 39:36"
# The secure element on the SoC's I2C bus 1, a QEMU device of its own patch; on the Pi 3
# only: QEMU 10.0 does not wire the Pi 4's I2C interrupt.
PI_ATECC_PATCH=$root/tests/kernel/qemu/0002-atecc-i2c-device.patch
# Its serial number, other than the device's default, so that the suite sees it came from
# this device.
PI_ATECC_SERIAL=0123C0FFEE5EED00A7
pi_qemu=""

fetch_pi_qemu() { # targets
    local target
    for target in "$@"; do
        is_pi_machine "$target" || continue
        pi_qemu=$("$root/scripts/qemu-build.sh" --jobs "$jobs") || { say "QEMU build failed"; exit 1; }
        return
    done
}

# The Pi's tree with the overlay, the model text and the test board's node, which names
# the peer of each line. The Pi 4's HDMI block, which QEMU does not have, is turned off:
# its interrupt controller's driver fails there and the kernel stops.
make_pi_dtb() { # target model-text -> path
    local out release base tree node
    out="$build/$1/pi-$(echo "$2" | tr -c 'A-Za-z0-9' _).dtb"
    release=${kimage[$1]##*/vmlinuz-}
    base="$(dirname "$(dirname "${kimage[$1]}")")/usr/lib/linux-image-$release/broadcom"
    {
        printf '/dts-v1/;\n/plugin/;\n&{/} {\n    model = "%s";\n' "$2"
        printf '    vxtestboard {\n        compatible = "vxtest,soc-board";\n'
        for w in $PI_WIRES; do printf '        peer%s-gpios = <&gpio %s 0>;\n' "${w%%:*}" "${w#*:}"; done
        printf '    };\n};\n'
    } >"$out.board.dts"
    dtc -q -@ -I dts -O dtb -o "$out.board.dtbo" "$out.board.dts"
    case $(machine_of "$1") in
    raspi4b) tree=bcm2711-rpi-4-b.dtb ;;
    *) tree=bcm2837-rpi-3-b.dtb ;;
    esac
    fdtoverlay -i "$base/$tree" -o "$out" "$build/overlays/vornalux-sodimm.dtbo" \
        "$out.board.dtbo"
    for node in $(fdtget -l "$out" /soc | grep '@7ef'); do
        fdtput -t s "$out" "/soc/$node" status disabled
    done
    # The cores start through PSCI (the machine's psci option), not from a spinning stub.
    for cpu in 0 1 2 3; do fdtput -t s "$out" "/cpus/cpu@$cpu" enable-method psci; done
    echo "$out"
}

# QEMU's arguments for a Pi machine: it always has four processors, the kernel brings up as
# many as asked, and the others stay powered off (psci=on: cores spinning in the boot stub
# would keep instruction counting from skipping idle time); its console is the mini UART
# (the second serial port).
pi_machine_args() { # target cpus model-text kernel-command-line -> pi_args
    local machine links gpio=bcm2835_gpio cmdline atecc=()
    machine=$(machine_of "$1")
    cmdline="console=ttyS1 maxcpus=$2 vxt.machine=$machine $4"
    links=$(echo $PI_WIRES | tr ' ' ,)
    [ "$machine" != raspi4b ] || gpio=bcm2838-gpio
    if [ -f "$PI_ATECC_PATCH" ] && [ "$machine" = raspi3b ]; then
        atecc=(-device "atecc,bus=i2c-bus.1,address=0x60,serial=$PI_ATECC_SERIAL")
        cmdline+=" vxt.atecc=soc vxt.atecc_serial=$PI_ATECC_SERIAL"
    fi
    pi_args=("$pi_qemu" -M "$machine,psci=on" -dtb "$(make_pi_dtb "$1" "$3")" -append "$cmdline"
        -global "$gpio.links=$links" "${atecc[@]}" -serial null -serial stdio
        -display none -monitor none)
}

# shellcheck disable=SC2086
fetch_pi_qemu $targets

# Runs a command in the target's build root (its release's compilers), or on the host for
# the host's own kernels. The source and build trees appear in the root at their own paths,
# through bind mounts that exist only for this command.
in_build_root() { # target command...
    local r=${kroot[$1]}
    shift
    if [ "$r" = / ]; then
        "$@"
        return
    fi
    in_root "$r" "$root $build" "$@"
}

# The C compiler the kernel was built with (its headers name it), for the test helper.
helper_cc_of() { # target
    local vars=${kroot[$1]%/}${kdir[$1]}/.kernelvariables n=""
    [ ! -f "$vars" ] || n=$(sed -n 's/^CC = .*gcc\(-[0-9][0-9]*\).*/\1/p' "$vars")
    echo "$(cross_of "$1")gcc$n"
}

# ---- build ------------------------------------------------------------------------------
build_target() { # target
    local target=$1 out="$build/$1"
    local args=(KDIR="${kdir[$target]}" BUILD_DIR="$out")
    if [ "$(arch_of "$target")" != x86 ]; then
        args+=(ARCH="$(kernel_arch_of "$target")" CROSS_COMPILE="$(cross_of "$target")")
    fi
    in_build_root "$target" make -s -C "$root/linux" "${args[@]}" all >"$out.build.log" 2>&1 ||
        { tail -n 40 "$out.build.log"; say "$target: build failed"; return 1; }
    check_modinfo "$out/vornalux/vornalux.ko" || { say "$target: module information"; return 1; }
    in_build_root "$target" "$(helper_cc_of "$target")" -static -O2 -Wall -Wextra -Werror -I "$root" \
        -o "$out/vxtool" "$root/tests/kernel/vxtool.c"
    in_build_root "$target" "$(helper_cc_of "$target")" -static -O2 -Wall -Wextra -Werror \
        -o "$out/vxdev" "$root/tests/kernel/vxdev.c"
    in_build_root "$target" "$(helper_cc_of "$target")" -static -O2 -Wall -Wextra -Werror \
        -o "$out/vxatecc" "$root/tests/kernel/vxatecc.c"
    touch "$out.built"
}

check_modinfo() { # ko
    local info
    info=$(/sbin/modinfo "$1" | tr -s ' ')
    while read -r want; do
        grep -qxF "$want" <<<"$info" || { echo "modinfo lacks: $want"; return 1; }
    done <<EOF
description: Vornalux driver module
version: $(cat "$root/VERSION")
license: GPL
name: vornalux
alias: of:N*T*Czentrovia,vornalux
alias: of:N*T*Czentrovia,atecc
alias: i2c:atecc
alias: platform:vornalux
parm: model_num:Vornalux model number (int)
parm: model_num_fallback:Vornalux model number auto-detect fail fallback (int)
EOF
}

t=$(date +%s)
mkdir -p "$build"
# The Pi overlays; the Arm machines boot with the SO-DIMM modules' one applied, which names
# every line of every model.
"$root/scripts/overlays.sh" "$build/overlays"
built_targets=""
for target in $targets; do
    [ -n "${kdir[$target]:-}" ] || continue
    mkdir -p "$build/$target"
    rm -f "$build/$target.built"
    built_targets+=" $target"
    build_target "$target" &
done
build_failed=0
for target in $built_targets; do
    wait -n || true
done
for target in $built_targets; do
    [ -f "$build/$target.built" ] || is_report_only "$target" || build_failed=1
done
say "build: $(elapsed $t) s for $targets (modpost clean, freestanding objects, modinfo checked)," \
    "Pi overlays compiled"
[ $build_failed = 0 ] || exit 1
[ $build_only = 0 ] || exit 0

# ---- machines ------------------------------------------------------------------------------
# A machine is "TARGET SUITE REPS CPUS"; its files are named after the suite, with -smp2
# for two processors: build-kmod/TARGET/SUITE[-smp2].log.
machine_name() { # suite cpus
    if [ "$2" = 1 ]; then echo "$1"; else echo "$1-smp$2"; fi
}

make_initramfs() { # target name -> path
    local target=$1 dir="$build/$1/initramfs-$2"
    rm -rf "$dir" && mkdir -p "$dir"/{bin,proc,sys,dev,tmp,vxt}
    cp "${busybox[$target]}" "$dir/bin/busybox"
    cp "$root/tests/kernel/init" "$dir/init"
    cp "$root"/tests/kernel/*.sh "$root/tests/kernel/kernel-races.awk" "$root/VERSION" "$dir/vxt/"
    echo "$BAD_LOG" >"$dir/vxt/bad-log.pattern"
    cp "$build/$target/vornalux/vornalux.ko" "$build/$target/testboard/vxtestboard.ko" \
        "$build/$target/vxtool" "$build/$target/vxdev" "$build/$target/vxatecc" "$dir/vxt/"
    # The framework cores the kernel builds as modules (kernel-fetch.sh keeps them).
    local release keep
    release=$(basename "${kimage[$target]}")
    keep="$(dirname "$(dirname "${kimage[$target]}")")/lib/modules/${release#vmlinuz-}/vxt-keep"
    mkdir -p "$dir/vxt/kmods"
    if [ -d "$keep" ]; then cp "$keep"/*.ko "$dir/vxt/kmods/" 2>/dev/null || true; fi
    chmod +x "$dir/init"
    (cd "$dir" && find . | cpio -o -H newc --quiet | gzip -1) >"$dir.cpio.gz"
    echo "$dir.cpio.gz"
}

# QEMU's machine for a target: the Pi stand-ins are Arm "virt" boards (a 16 KiB-page
# kernel needs a processor with that granule, -cpu max; 32-bit Arm a Cortex-A15).
# pauth-impdef: that processor signs pointers with QEMU's own quick algorithm instead of
# the architecture's cipher, computed in software on every signed return; the kernel signs
# and checks the same either way, and the machine runs much faster.
qemu_machine_of() { # target -> QEMU command and machine options
    case $1 in
    arm64-16k-*) echo qemu-system-aarch64 -M virt -cpu max,pauth-impdef=on -m 512 ;;
    arm64-*) echo qemu-system-aarch64 -M virt -cpu cortex-a57 -m 512 ;;
    armhf-*) echo qemu-system-arm -M virt -cpu cortex-a15 -m 512 ;;
    *) echo qemu-system-x86_64 -M pc -m 512 ;;
    esac
}

# QEMU's own tree for the machine with a model text and the test board, which carries the
# labels the Pi's overlay refers to (its GPIO controller "gpio", its I2C bus "i2c1"); then
# the Pi overlay itself adds the board node and the secure element, as on a Pi.
make_dtb() { # target cpus model-text -> path
    local out base
    out="$build/$1/virt-smp$2-$(echo "$3" | tr -c 'A-Za-z0-9' _).dtb"
    # Machines of one target boot at once: each dumps QEMU's tree into a file of its own.
    base="${out%.dtb}-qemu"
    # shellcheck disable=SC2046 # the machine's words
    $(qemu_machine_of "$1") -smp "$2" -machine dumpdtb="$base.dtb" -nographic >/dev/null 2>&1
    dtc -q -I dtb -O dts -o "$base.dts" "$base.dtb"
    cat "$base.dts" - >"$out.base.dts" <<EOF
/ {
    model = "$3";
    gpio: vxtestboard {
        compatible = "vxtest,board";
        gpio-controller;
        #gpio-cells = <2>;
        i2c1: i2c {
        };
    };
};
EOF
    dtc -q -@ -I dts -O dtb -o "$out.base" "$out.base.dts"
    fdtoverlay -i "$out.base" -o "$out" "$build/overlays/vornalux-sodimm.dtbo"
    echo "$out"
}

# Runs a command with a timer slack of 1 ns (inherited by its threads): the host's default
# 50 us of slack would add to every timer expiry the guest's serial bit clock relies on.
realtime_slack() {
    sh -c 'echo 1 >/proc/$$/timerslack_ns && exec "$@"' realtime_slack "$@"
}

# shellcheck disable=SC2054 # one option with its value
ICOUNT=(-icount shift=0,sleep=off)

boot() { # target suite reps cpus -> log file; returns QEMU's status
    local target=$1 suite=$2 reps=$3 cpus=$4 name initramfs dtb model clock=("${ICOUNT[@]}")
    local append="loglevel=1 panic=-1 vxt.suite=$suite vxt.reps=$reps vxt.cycles=$cycles"
    append+=" $(checkers_of "$target") ${VXK_APPEND:-}"
    local qemu pid waited=0 log
    name=$(machine_name "$suite" "$cpus")
    log="$build/$target/$name.log"
    [ "$suite" != timing ] || clock=()
    # Two processors run in turns under instruction counting: one block instead of three
    # in the whole suite (a suite asked for by name installs as it says).
    [ "$cpus" = 1 ] || [ -n "$only_suite" ] || append+=" vxt.fwblocks=1"
    # Installs on a debug kernel's two processors take 15 s each (the commands sent again):
    # as many in a row as fit the machine's time.
    [ "$suite" != stress ] || append+=" vxt.installs=${VXK_STRESS_INSTALLS:-20}"
    initramfs=$(make_initramfs "$target" "$name")
    read -r -a qemu <<<"$(qemu_machine_of "$target")"
    case $suite in
    std) model="Raspberry Pi 4 Model B Rev 1.4" ;;
    # A module on an SO-DIMM: the driver refuses models 7 and 9 on the others.
    *) model="Raspberry Pi Compute Module 3 Plus Rev 1.0" ;;
    esac
    if is_pi_machine "$target"; then
        pi_machine_args "$target" "$cpus" "$model" "$append"
        qemu=("${pi_args[@]}")
    elif [ "$(arch_of "$target")" = x86 ]; then
        qemu+=(-smp "$cpus" -append "console=ttyS0 $append")
    else
        dtb=$(make_dtb "$target" "$cpus" "$model")
        qemu+=(-smp "$cpus" -dtb "$dtb" -append "console=ttyAMA0 $append")
    fi
    is_pi_machine "$target" || qemu+=(-nographic)
    qemu+=("${clock[@]}" -no-reboot
        -kernel "${kimage[$target]}" -initrd "$initramfs")
    # The stress suite on a debug kernel's two processors takes 10 to 20 minutes of a busy
    # host's time; every other machine ends within 10.
    local limit=600
    [ "$suite" != stress ] || limit=1800
    realtime_slack timeout "${VXK_QEMU_TIMEOUT:-$limit}" "${qemu[@]}" </dev/null >"$log" 2>&1 &
    pid=$!
    # A kernel that has not started the suite by then hangs: stop it instead of waiting.
    while kill -0 $pid 2>/dev/null && ! grep -qs 'VXT BOOTED' "$log"; do
        sleep 1
        waited=$((waited + 1))
        [ $waited -lt "${VXK_BOOT_LIMIT:-120}" ] || { kill $pid; break; }
    done
    wait $pid
}

# What a clean kernel log has none of: warnings, oopses, lockdep's reports, what
# PREEMPT_RT and DEBUG_ATOMIC_SLEEP report when something sleeps or schedules where it
# must not, and the debug kernels' checkers (KASAN, KFENCE and KCSAN report as "BUG:",
# the object and list checks as "WARNING:"; UBSAN, kmemleak and the lockup and hung-task
# detectors in words of their own). The suite scans its own log with it too.
# Only the kernel's own lines count: the suite's result lines name these words too.
BAD_LOG='WARNING:|BUG:|Oops|lockdep|possible recursive locking|circular locking|inconsistent lock state|lock inversion|scheduling while atomic|sleeping function called from invalid context|Call Trace|general protection|UBSAN:|suspected memory leak|hard LOCKUP|blocked for more than|double fault|Kernel panic'
bad_kernel_lines() { # log
    tr -d '\r' <"$1" | grep -vE 'VXT (PASS|FAIL|INFO|BOOTED|END)' |
        awk -f "$root/tests/kernel/kernel-races.awk" | grep -E "$BAD_LOG" || true
}

# A debug kernel's checkers, for the suite to find initialised in the boot log: the
# "# Checkers:" line of its configuration fragment.
checkers_of() { # target
    is_debug "$1" || return 0
    local flavour
    flavour=$(target_table | awk -v t="$1" '$1 == t { print $4 }')
    sed -n 's/^# Checkers: */vxt.checkers=/p' "$root/tests/kernel/debug/$flavour.config" | tr ' ' ,
}

run_machine() { # target suite reps cpus
    local t0 status=0 name log passed failed
    t0=$(date +%s)
    name=$(machine_name "$2" "$4")
    log="$build/$1/$name.log"
    boot "$@" || status=$?
    suite_lines VXT "$log" >"$log.vxt"
    bad_kernel_lines "$log" >"$log.bad"
    passed=$(suite_count VXT PASS "$log.vxt")
    failed=$(suite_count VXT FAIL "$log.vxt")
    {
        echo "== $1 ($2 suite, $4 CPU): $passed passed, $failed failed, $(elapsed "$t0") s wall," \
            "booted at $(suite_booted_at VXT "$log.vxt") s"
        suite_notes VXT "$log.vxt"
        grep -E '^  (got|not in|in the|want)' "$log" | sed 's/^/    /' | head -n 20 || true
        if [ -s "$log.bad" ]; then
            echo "  the kernel log is not clean:"
            head -n 10 "$log.bad" | sed 's/^/    /'
        fi
        if ! suite_finished VXT "$log.vxt"; then
            echo "  the suite did not finish (QEMU status $status); last lines:"
            tail -n 15 "$log" | sed 's/^/    /'
        fi
    } >"$log.summary"
    [ "$2" = timing ] || { grep -q '^VXT END' "$log.vxt" && [ "$failed" = 0 ]; }
}

# Every target runs the whole suite; a device-tree target also boots with a standard Pi's
# text. The main targets and the PREEMPT_RT one boot again with two processors, so that
# the driver's handlers run beside its process-context code (on RT, as threads).
# On a machine of fewer than 8 cores the other kernels run the short suite instead (probe,
# lines, exchanges, one short install, unload), which keeps the test command within its
# time on 2 cores; VXK_WHOLE_SUITE=1 or 0 decides it either way. The debug kernels run a
# checked short form on one processor (tests/kernel/suite.sh: suite_short_checked).
whole_everywhere=${VXK_WHOLE_SUITE:-$([ "$jobs" -ge 8 ] && echo 1 || echo 0)}
debug_here=""
for target in $built_targets; do ! is_debug "$target" || debug_here+=" $target"; done
[ "$whole_everywhere" = 1 ] || [ -n "$only_suite" ] ||
    say "fewer than 8 cores: the kernels besides $main_targets and PREEMPT_RT run the short" \
        "suite${debug_here:+, the debug kernels$debug_here its checked short form (one processor)}"
machines=()
for target in $built_targets; do
    [ -f "$build/$target.built" ] || continue
    if [ "$target" = x86-6.12 ]; then r=$reps; else r=$(((reps + 3) / 4)); fi
    if [ "$(arch_of "$target")" = x86 ]; then whole=x86; else whole=cm; fi
    if [ -n "$only_suite" ]; then
        machines+=("$target $only_suite $r $suite_cpus")
        continue
    fi
    if is_debug "$target" && [ "$whole_everywhere" = 0 ]; then
        machines+=("$target short-checked $r 1")
        continue
    fi
    if is_debug "$target"; then
        # The longest machines first, so that the others run beside them.
        machines=("$target stress $r 2" "${machines[@]}")
        machines+=("$target $whole $r 1" "$target $whole $r 2")
        continue
    fi
    # The Pi machines run the whole suite everywhere: nothing else runs the Pi's own
    # controllers.
    if [ "$whole_everywhere" = 0 ] && ! is_main "$target" && ! is_realtime "$target" &&
        ! is_pi_machine "$target"; then
        machines+=("$target short $r 1")
        continue
    fi
    machines+=("$target $whole $r 1")
    [ "$whole" = x86 ] || machines+=("$target std $r 1")
    if is_main "$target" || is_realtime "$target"; then
        machines+=("$target $whole $(((reps + 3) / 4)) 2")
    fi
done

t=$(date +%s)
running=0
for m in "${machines[@]}"; do
    if [ $running -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    # shellcheck disable=SC2086
    run_machine $m &
    running=$((running + 1))
done
while [ $running -gt 0 ]; do
    wait -n || true
    running=$((running - 1))
done
# Alone, after the others: in real time the host's load is part of the measurement.
if [ $realtime = 1 ]; then
    run_machine x86-6.12 timing "$reps" 1 || true
    machines+=("x86-6.12 timing $reps 1")
fi

# ---- results ------------------------------------------------------------------------------
total_pass=0
total_fail=0
report_fail=0
for m in "${machines[@]}"; do
    set -- $m
    log="$build/$1/$(machine_name "$2" "$4").log"
    cat "$log.summary"
    [ "$2" != timing ] || continue # informational
    p=$(suite_count VXT PASS "$log.vxt")
    f=$(suite_count VXT FAIL "$log.vxt")
    suite_finished VXT "$log.vxt" || f=$((f + 1))
    [ ! -s "$log.bad" ] || f=$((f + 1))
    if is_report_only "$1"; then
        report_fail=$((report_fail + f))
        continue
    fi
    total_pass=$((total_pass + p))
    total_fail=$((total_fail + f))
done
for target in $targets; do
    [ -f "$build/$target.built" ] || is_report_only "$target" || total_fail=$((total_fail + 1))
done

"$root/scripts/kernel-matrix.sh" "$build" "$targets" "${machines[@]}" >"$build/matrix.md"
cat "$build/matrix.md"
[ -z "$table" ] || "$root/scripts/kernel-matrix.sh" --into "$table" "$build/matrix.md"
say "machines: $(elapsed $t) s with $jobs at once; total $(elapsed "$started") s"
[ $report_fail = 0 ] || say "reported only ($report_only): $report_fail failures, not counted"
echo "kernel-test: $total_pass passed, $total_fail failed"
[ $total_fail = 0 ]
