#!/bin/sh
# The test command: installs what the tests need, builds, and runs every test.
#   scripts/test.sh            host build and tests, the other build types, the sanitizer and
#                              fuzz runs, then the real-kernel tests under QEMU and, beside
#                              them on a core of its own, the whole-system test
#   SKIP_KERNEL_TESTS=1 ...    no real-kernel tests, no device-tree check against Debian's Pi
#                              trees and no 32-bit DKMS build (they share the downloads)
#   SKIP_HARDENING=1 ...       no sanitizer builds and no fuzzing
#   SKIP_BUILD_TYPES=1 ...     no builds of the other build types
#   SKIP_NODE_RED=1 ...        no tests of the Node-RED nodes (npm test, against the build's
#                              simulator; their npm packages come from the registry once)
#   SKIP_SYSTEM_TEST=1 ...     no whole-system test (the Debian packages, built in a fresh
#                              root from their Build-Depends alone, installed in a Debian
#                              system booted under QEMU; needs root)
# Warnings are errors here (VORNALUX_WERROR), not in a user's build. The last line names
# every part that did not run and why; a part that should have run and could not fails.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
jobs=${JOBS:-$(nproc)}
not_run=""

# Records a part that was left out, for the last line.
left_out() { # what why
    not_run="${not_run:+$not_run; }$1 ($2)"
}

fail() {
    echo "test: $*" >&2
    exit 1
}

# Runs one part of the command and reports its wall time, so that the part that outgrows
# the command's time on 2 cores shows.
stage_times=""
timed() { # name command...
    name=$1
    shift
    stage_start=$(date +%s)
    stage_status=0
    "$@" || stage_status=$?
    stage_s=$(($(date +%s) - stage_start))
    stage_times="${stage_times:+$stage_times, }$name ${stage_s} s"
    echo "test: $name took ${stage_s} s"
    return $stage_status
}

# Tests ctest reported as skipped, one name per line.
skipped_tests() { # ctest-log
    awk '/The following tests did not run:/ { listing = 1; next }
         listing && /\(Skipped\)/ { print $3 }' "$1"
}

host_tests() {
    # Line tables only (-g1): failures keep their file and line, and the build is quicker
    # than with full debug information, which changes no warning.
    # BUILD_TESTING=ON: a folder configured for the two programs alone keeps OFF in its cache.
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DVORNALUX_WERROR=ON >/dev/null
    ninja -C "$build"
    log="$build/ctest-output.log"
    ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 --output-log "$log"
    skipped=$(skipped_tests "$log")
    [ -z "$skipped" ] && return
    # The only skip the tests know is a missing /dev/fuse: without it the simulated board
    # cannot be mounted. Any other skip means a part could not run that should have.
    count=$(echo "$skipped" | wc -l)
    if [ -e /dev/fuse ]; then
        fail "$count tests skipped although /dev/fuse is there:" $skipped
    fi
    left_out "the mounted-simulator tests, $count of them" "no /dev/fuse"
}

"$top/scripts/install-deps.sh" test
timed "host build and tests" host_tests

if [ "${SKIP_NODE_RED:-0}" = 1 ]; then
    left_out "the Node-RED nodes' tests" "SKIP_NODE_RED=1"
else
    node_red_status=0
    timed "Node-RED nodes" "$top/scripts/node-red-test.sh" "$build" || node_red_status=$?
    case $node_red_status in
        0) ;;
        77) [ ! -e /dev/fuse ] || fail "the Node-RED nodes' tests skipped although /dev/fuse is there"
            left_out "the Node-RED nodes' tests" "no /dev/fuse" ;;
        75) left_out "the Node-RED nodes' tests" "the npm registry could not be reached, and npm's cache lacks their packages" ;;
        *) fail "the Node-RED nodes' tests failed" ;;
    esac
fi

if [ "${SKIP_BUILD_TYPES:-0}" = 1 ]; then
    left_out "the Release, Debug and clang builds" "SKIP_BUILD_TYPES=1"
else
    timed "build types" env JOBS=$jobs "$top/scripts/build-types.sh"
fi

# Sanitizers and fuzzing. Within the test command's time: AddressSanitizer with
# UndefinedBehaviorSanitizer over the driver's behaviour tests, ThreadSanitizer over the
# scheduler, the link and the concurrency stress, and every fuzz target for FUZZ_SECONDS.
# scripts/sanitizers.sh without these lists runs the whole suite under both.
if [ "${SKIP_HARDENING:-0}" = 1 ]; then
    left_out "the sanitizer and fuzz runs" "SKIP_HARDENING=1"
else
    timed sanitizers env JOBS=$jobs ASAN_TESTS="core_probe_failures_test lines_debounce_test settings_attrs_test
        firmware_intake_test firmware_flash_test secelem_serial_test hardening_wire_faults_test
        hardening_lifecycle_test" \
        TSAN_TESTS="simkernel_test simkernel_pacing_test hardening_concurrency_test" \
        "$top/scripts/sanitizers.sh"
    timed fuzzing env FUZZ_SECONDS=${FUZZ_SECONDS:-10} JOBS=$jobs "$top/scripts/fuzz.sh"
fi

# The whole-system test runs in the background beside the real-kernel tests, which leave it
# a core of its own: its boots keep one core busy, and their machine's clock follows the
# host's while the guest idles, so a core shared with builds or other machines makes its
# MCU exchanges fail. The kernel tests' machines count instructions and lose nothing to one
# core fewer. Its lines come
# after the kernel tests'; a failure first waits for it, so that no root of it is left
# behind mounted.
system_pid=""
system_status=0
system_test_wait() {
    [ -n "$system_pid" ] || return 0
    wait "$system_pid" || true
    system_pid=""
    cat "$system_log"
    system_s="?"
    system_status=1
    [ ! -f "$system_log.status" ] || read -r system_status system_s <"$system_log.status"
    stage_times="$stage_times, whole-system test $system_s s (beside the kernel tests)"
    echo "test: whole-system test took $system_s s, beside the real-kernel tests"
}
trap system_test_wait EXIT
if [ "${SKIP_SYSTEM_TEST:-0}" = 1 ]; then
    left_out "the whole-system test of the Debian packages and their fresh-root build" "SKIP_SYSTEM_TEST=1"
else
    system_log="$build/system-test.log"
    rm -f "$system_log.status"
    (
        start=$(date +%s)
        status=0
        "$top/scripts/system-test.sh" >"$system_log" 2>&1 || status=$?
        echo "$status $(($(date +%s) - start))" >"$system_log.status"
    ) &
    system_pid=$!
fi

# Every Pi family's overlay on every Pi tree Debian ships, and the package's DKMS build for
# 32-bit Arm: before the kernel tests, which share their downloads.
if [ "${SKIP_KERNEL_TESTS:-0}" = 1 ]; then
    left_out "the device-tree check and the 32-bit DKMS build" "SKIP_KERNEL_TESTS=1"
else
    timed "device-tree check" "$top/scripts/dt-check.sh" || fail "the device-tree check failed"
    timed "32-bit DKMS build" "$top/scripts/dkms-check.sh" || fail "the 32-bit DKMS build failed"
fi

# The kernel C against the kernel's own checks (clang-format, checkpatch, sparse), on the
# main target's headers, which the kernel tests use as well.
style_status=0
if [ "${SKIP_KERNEL_TESTS:-0}" = 1 ]; then
    left_out "the kernel-style checks" "SKIP_KERNEL_TESTS=1"
else
    timed "kernel style" "$top/scripts/kernel-style.sh" || style_status=$?
fi

kernel_status=0
if [ "${SKIP_KERNEL_TESTS:-0}" = 1 ]; then
    left_out "the real-kernel tests" "SKIP_KERNEL_TESTS=1"
elif [ ! -x "$top/scripts/kernel-test.sh" ]; then
    echo "test: scripts/kernel-test.sh is missing or not executable" >&2
    kernel_status=1
else
    kernel_jobs=$jobs
    [ -z "$system_pid" ] || kernel_jobs=$((jobs > 1 ? jobs - 1 : 1))
    # The debug kernels (KASAN, lockdep, KCSAN; scripts/kernel-build.sh builds them from
    # Debian's kernel source and caches them) are built here on 8 cores or more, some minutes
    # each; a smaller machine runs them once they are built. With fewer than 8 machines at
    # once kernel-test.sh runs their short form (one processor, no stress in full).
    unbuilt=""
    [ "$(nproc)" -ge 8 ] || unbuilt=$("$top/scripts/kernel-build.sh" --missing)
    debug=$(bash -c ". '$top/scripts/lib/targets.sh' && targets_with_role debug")
    [ -z "$unbuilt" ] || left_out "the debug kernels' suite ($unbuilt)" \
        "fewer than 8 cores and not built yet: scripts/kernel-build.sh builds them"
    if [ "$unbuilt" != "${debug% }" ] &&
        [ "${VXK_WHOLE_SUITE:-$([ "$kernel_jobs" -ge 8 ] && echo 1 || echo 0)}" = 0 ]; then
        left_out "the debug kernels' two-processor and stress suites (${debug% })" \
            "fewer than 8 machines at once: their short form ran"
    fi
    timed "real-kernel tests" "$top/scripts/kernel-test.sh" --jobs "$kernel_jobs" \
        --without "$unbuilt" || kernel_status=$?
fi

system_test_wait
[ $style_status = 0 ] || fail "the kernel C is not in the kernel's style"
[ $kernel_status = 0 ] || fail "the real-kernel tests failed"
[ "$system_status" = 0 ] || fail "the whole-system test failed"

echo "test: times: $stage_times"
if [ -n "$not_run" ]; then
    echo "all tests passed; not run: $not_run"
else
    echo "all tests passed"
fi
