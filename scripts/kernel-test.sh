#!/bin/bash
# Tests vornalux.ko in Debian's real kernels under QEMU (software emulation only):
#  1. fetches what is missing (scripts/kernel-fetch.sh: tools, kernel images and headers),
#  2. builds vornalux.ko and the test board module for each target kernel (kmod/),
#     checking the objects (freestanding C++, clean modpost) and the module information,
#  3. packs them with the suite (tests/kernel/) and a static helper into an initramfs,
#  4. boots each kernel under QEMU and collects the suite's results.
#
# Usage: scripts/kernel-test.sh [--targets "x86-6.12 x86-6.1 arm64-6.12"] [--reps N]
#            [--cycles N] [--jobs N] [--build-only] [--realtime]
#   --reps    setting write/read pairs over the serial link on the main target (x86-6.12);
#             the other targets run a quarter of them (default 200)
#   --cycles  load/unload cycles (default 50)
#   --jobs    QEMU machines run at once (default: one per two cores)
#   --suite NAME  run only that suite of tests/kernel/suite.sh on every target
#   --realtime  also boot x86-6.12 without instruction counting and report the serial
#             link's timing there (informational: it measures QEMU's emulation latency)
#
# Time in the machines: QEMU counts instructions (-icount shift=0: 1 ns per instruction)
# and jumps over idle time (sleep=off). The guest's clocks and timers then follow its own
# execution, not the host's load, so the 1200 bit/s serial link and every timed check
# behave the same on a busy 2-core machine as on an idle one, and waiting costs no wall
# time. Without it, TCG's timer latency (about 0.1 ms, often 0.4 ms and more under load)
# is of the order of half a bit and the link fails at random.
# The machines have one processor. VXK_SMP=2 gives the 6.12 machines two, so that the
# driver's handlers also run beside its process-context code; under instruction counting
# QEMU runs the two in turns, and timer expiries then run several hundred microseconds late
# now and then: the link notices each one and the command is sent again (suite "firmware"
# repeats installs, suite "reliability" adds a load on the other processor; README,
# Reliability). x86-6.1 keeps one: its second processor never comes up that way.
# VXK_APPEND: more words for the machines' kernel command line (vxt.load=..., vxt.pairs=...).
# Environment: VXK_CACHE (downloads), VXK_KMOD_BUILD (default <repo>/build-kmod),
#              VXK_NO_APT=1 (no apt-get: everything is already there).
# Exit status 0 only when every suite ran to its end without a failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VXK_KMOD_BUILD:-$root/build-kmod}
targets="x86-6.12 x86-6.1 arm64-6.12"
reps=200
cycles=50
jobs=$(($(nproc) / 2))
build_only=0
realtime=0
only_suite=""
while [ $# -gt 0 ]; do
    case $1 in
    --targets) targets=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --cycles) cycles=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build-only) build_only=1; shift ;;
    --realtime) realtime=1; shift ;;
    --suite) only_suite=$2; shift 2 ;;
    *) echo "kernel-test: unknown option $1" >&2; exit 2 ;;
    esac
done
[ "$jobs" -ge 1 ] || jobs=1
mkdir -p "$build"
started=$(date +%s)

say() { echo "kernel-test: $*"; }
elapsed() { echo $(($(date +%s) - $1)); }

# ---- fetch -----------------------------------------------------------------------------
t=$(date +%s)
declare -A kdir kimage busybox
while read -r target k i b; do
    kdir[$target]=$k kimage[$target]=$i busybox[$target]=$b
done < <("$root/scripts/kernel-fetch.sh" $targets)
for target in $targets; do
    [ -n "${kdir[$target]:-}" ] || { say "fetch failed for $target"; exit 1; }
done
say "fetch: $(elapsed $t) s"

arch_of() { case $1 in arm64-*) echo arm64 ;; *) echo x86 ;; esac; }
cross_of() { case $1 in arm64-*) echo aarch64-linux-gnu- ;; *) echo "" ;; esac; }

# ---- build ------------------------------------------------------------------------------
build_target() { # target
    local target=$1 out="$build/$1"
    local args=(KDIR="${kdir[$target]}" BUILD_DIR="$out")
    if [ "$(arch_of "$target")" = arm64 ]; then
        args+=(ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-)
    fi
    make -s -C "$root/kmod" "${args[@]}" all >"$out.build.log" 2>&1 ||
        { tail -n 40 "$out.build.log"; say "$target: build failed"; return 1; }
    check_modinfo "$out/vornalux/vornalux.ko" || { say "$target: module information"; return 1; }
    "$(cross_of "$target")gcc" -static -O2 -Wall -Wextra -Werror \
        -o "$out/vxtool" "$root/tests/kernel/vxtool.c"
    "$(cross_of "$target")gcc" -static -O2 -Wall -Wextra -Werror \
        -o "$out/vxdev" "$root/tests/kernel/vxdev.c"
}

check_modinfo() { # ko
    local info
    info=$(/sbin/modinfo "$1" | tr -s ' ')
    while read -r want; do
        grep -qxF "$want" <<<"$info" || { echo "modinfo lacks: $want"; return 1; }
    done <<'EOF'
description: Vornalux driver module
version: 1.23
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
# The Pi overlay; the arm64 machines boot with it applied.
dtc -q -@ -I dts -O dtb -o "$build/vornalux.dtbo" "$root/platform/linux/dts/vornalux-overlay.dts"
for target in $targets; do
    mkdir -p "$build/$target"
    build_target "$target" &
done
build_failed=0
for _ in $targets; do wait -n || build_failed=1; done
say "build: $(elapsed $t) s for $targets (modpost clean, freestanding objects, modinfo checked)," \
    "Pi overlay compiled"
[ $build_failed = 0 ] || exit 1
[ $build_only = 0 ] || exit 0

# ---- machines ------------------------------------------------------------------------------
make_initramfs() { # target suite -> path
    local target=$1 suite=$2 dir="$build/$1/initramfs-$2"
    rm -rf "$dir" && mkdir -p "$dir"/{bin,proc,sys,dev,tmp,vxt}
    cp "${busybox[$target]}" "$dir/bin/busybox"
    cp "$root/tests/kernel/init" "$dir/init"
    cp "$root"/tests/kernel/*.sh "$dir/vxt/"
    cp "$build/$target/vornalux/vornalux.ko" "$build/$target/testboard/vxtestboard.ko" \
        "$build/$target/vxtool" "$build/$target/vxdev" "$dir/vxt/"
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

ARM64_MACHINE=(-M virt -cpu cortex-a57 -m 512)
smp_of() { case $1 in x86-6.1) echo 1 ;; *) echo "${VXK_SMP:-1}" ;; esac; }

# QEMU's own tree for the machine with a model text and the test board, which carries the
# labels the Pi's overlay refers to (its GPIO controller "gpio", its I2C bus "i2c1"); then
# the Pi overlay itself adds the board node and the secure element, as on a Pi.
make_dtb() { # target model-text -> path
    local out base
    out="$build/$1/virt-$(echo "$2" | tr -c 'A-Za-z0-9' _).dtb"
    # Machines of one target boot at once: each dumps QEMU's tree into a file of its own.
    base="${out%.dtb}-qemu"
    qemu-system-aarch64 "${ARM64_MACHINE[@]}" -smp "$(smp_of "$1")" \
        -machine dumpdtb="$base.dtb" -nographic \
        >/dev/null 2>&1
    dtc -q -I dtb -O dts -o "$base.dts" "$base.dtb"
    cat "$base.dts" - >"$out.base.dts" <<EOF
/ {
    model = "$2";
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
    fdtoverlay -i "$out.base" -o "$out" "$build/vornalux.dtbo"
    echo "$out"
}

# Runs a command with a timer slack of 1 ns (inherited by its threads): the host's default
# 50 us of slack would add to every timer expiry the guest's serial bit clock relies on.
realtime_slack() {
    sh -c 'echo 1 >/proc/$$/timerslack_ns && exec "$@"' realtime_slack "$@"
}

# shellcheck disable=SC2054 # one option with its value
ICOUNT=(-icount shift=0,sleep=off)

boot() { # target suite reps -> log file; returns QEMU's status
    local target=$1 suite=$2 reps=$3 log="$build/$1/$2.log" initramfs dtb clock=("${ICOUNT[@]}")
    local append="loglevel=1 panic=-1 vxt.suite=$suite vxt.reps=$reps vxt.cycles=$cycles"
    append+=" ${VXK_APPEND:-}"
    local qemu pid waited=0
    [ "$suite" != timing ] || clock=()
    initramfs=$(make_initramfs "$target" "$suite")
    if [ "$(arch_of "$target")" = arm64 ]; then
        case $suite in
        cm) dtb=$(make_dtb "$target" "Raspberry Pi Compute Module 4 Rev 1.0") ;;
        *) dtb=$(make_dtb "$target" "Raspberry Pi 4 Model B Rev 1.4") ;;
        esac
        qemu=(qemu-system-aarch64 "${ARM64_MACHINE[@]}" -dtb "$dtb"
            -append "console=ttyAMA0 $append")
    else
        qemu=(qemu-system-x86_64 -M pc -m 512 -append "console=ttyS0 $append")
    fi
    qemu+=(-smp "$(smp_of "$target")" "${clock[@]}" -nographic -no-reboot
        -kernel "${kimage[$target]}" -initrd "$initramfs")
    realtime_slack timeout "${VXK_QEMU_TIMEOUT:-600}" "${qemu[@]}" </dev/null >"$log" 2>&1 &
    pid=$!
    # A kernel that has not started the suite by then hangs: stop it instead of waiting.
    while kill -0 $pid 2>/dev/null && ! grep -qs 'VXT BOOTED' "$log"; do
        sleep 1
        waited=$((waited + 1))
        [ $waited -lt "${VXK_BOOT_LIMIT:-120}" ] || { kill $pid; break; }
    done
    wait $pid
}

# The suite's lines of a console log, without what the firmware and terminal put before.
results() { sed -n 's/^.*\(VXT [A-Z]\)/\1/p' "$1" | tr -d '\r'; }

run_machine() { # target suite reps
    local t0 status=0
    t0=$(date +%s)
    boot "$@" || status=$?
    local log="$build/$1/$2.log"
    local passed failed
    results "$log" >"$log.vxt"
    passed=$(grep -c '^VXT PASS' "$log.vxt" || true)
    failed=$(grep -c '^VXT FAIL' "$log.vxt" || true)
    {
        echo "== $1 ($2 suite): $passed passed, $failed failed, $(elapsed "$t0") s wall," \
            "booted at $(sed -n 's/^VXT BOOTED.*uptime=\([0-9.]*\).*/\1/p' "$log.vxt") s"
        grep -E '^VXT (FAIL|INFO)' "$log.vxt" | sed 's/^VXT /  /' || true
        grep -E '^  (got|not in|in the|want)' "$log" | sed 's/^/    /' | head -n 20 || true
        if ! grep -q '^VXT END' "$log.vxt"; then
            echo "  the suite did not finish (QEMU status $status); last lines:"
            tail -n 15 "$log" | sed 's/^/    /'
        fi
    } >"$log.summary"
    [ "$2" = timing ] || { grep -q '^VXT END' "$log.vxt" && [ "$failed" = 0 ]; }
}

# Each target runs its suite; a device-tree target also boots with a standard Pi text.
machines=()
for target in $targets; do
    if [ "$target" = x86-6.12 ]; then r=$reps; else r=$(((reps + 3) / 4)); fi
    case $only_suite:$(arch_of "$target") in
    ?*:*) machines+=("$target $only_suite $r") ;;
    :arm64) machines+=("$target cm $r" "$target std $r") ;;
    *) machines+=("$target x86 $r") ;;
    esac
done

t=$(date +%s)
status=0
running=0
for m in "${machines[@]}"; do
    if [ $running -ge "$jobs" ]; then
        wait -n || status=1
        running=$((running - 1))
    fi
    # shellcheck disable=SC2086
    run_machine $m &
    running=$((running + 1))
done
while [ $running -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
done
# Alone, after the others: in real time the host's load is part of the measurement.
if [ $realtime = 1 ]; then
    run_machine x86-6.12 timing "$reps"
    machines+=("x86-6.12 timing $reps")
fi

total_pass=0
total_fail=0
for m in "${machines[@]}"; do
    set -- $m
    cat "$build/$1/$2.log.summary"
    [ "$2" != timing ] || continue # informational
    p=$(grep -c '^VXT PASS' "$build/$1/$2.log.vxt" || true)
    f=$(grep -c '^VXT FAIL' "$build/$1/$2.log.vxt" || true)
    grep -q '^VXT END' "$build/$1/$2.log.vxt" || f=$((f + 1))
    total_pass=$((total_pass + p))
    total_fail=$((total_fail + f))
done
say "machines: $(elapsed $t) s with $jobs at once; total $(elapsed "$started") s"
echo "kernel-test: $total_pass passed, $total_fail failed"
[ $status = 0 ] && [ $total_fail = 0 ]
