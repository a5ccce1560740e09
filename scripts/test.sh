#!/bin/sh
# The test command: installs what the tests need, builds, and runs every test.
#   scripts/test.sh            host build and tests, then the real-kernel tests under QEMU
#   SKIP_KERNEL_TESTS=1 ...    no real-kernel tests
#   SKIP_HARDENING=1 ...       no sanitizer builds and no fuzzing
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
jobs=${JOBS:-$(nproc)}

"$top/scripts/install-deps.sh" test
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600

# Sanitizers and fuzzing. Within the test command's time: AddressSanitizer with
# UndefinedBehaviorSanitizer over the driver's behaviour tests, ThreadSanitizer over the
# scheduler, the link and the concurrency stress, and every fuzz target for FUZZ_SECONDS.
# scripts/sanitizers.sh without these lists runs the whole suite under both.
if [ "${SKIP_HARDENING:-0}" != 1 ]; then
    JOBS=$jobs ASAN_TESTS="core_probe_failures_test lines_debounce_test settings_attrs_test
        firmware_intake_test firmware_flash_test secelem_serial_test hardening_wire_faults_test
        hardening_lifecycle_test" \
        TSAN_TESTS="simkernel_test hardening_concurrency_test" \
        "$top/scripts/sanitizers.sh"
    FUZZ_SECONDS=${FUZZ_SECONDS:-10} JOBS=$jobs "$top/scripts/fuzz.sh"
fi

if [ "${SKIP_KERNEL_TESTS:-0}" != 1 ] && [ -x "$top/scripts/kernel-test.sh" ]; then
    "$top/scripts/kernel-test.sh"
fi
echo "all tests passed"
