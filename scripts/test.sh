#!/bin/sh
# The test command: installs what the tests need, builds, and runs every test.
#   scripts/test.sh            host build and tests, then the real-kernel tests under QEMU
#   SKIP_KERNEL_TESTS=1 ...    host only
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
jobs=${JOBS:-$(nproc)}

"$top/scripts/install-deps.sh" test
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600

if [ "${SKIP_KERNEL_TESTS:-0}" != 1 ] && [ -x "$top/scripts/kernel-test.sh" ]; then
    "$top/scripts/kernel-test.sh"
fi
echo "all tests passed"
