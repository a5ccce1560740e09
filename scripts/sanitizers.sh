#!/bin/sh
# Builds the host tests with AddressSanitizer and UndefinedBehaviorSanitizer, then with
# ThreadSanitizer, and runs the whole ctest suite in each; any report fails the run.
#   scripts/sanitizers.sh              both
#   scripts/sanitizers.sh thread       only one (address or thread)
#   JOBS=2 scripts/sanitizers.sh       build and test jobs (default: all cores)
#   ASAN_TESTS="a_test b_test" TSAN_TESTS="c_test" scripts/sanitizers.sh
#                                      only these test executables (each test file is one
#                                      executable and one ctest label); the test command
#                                      uses this to stay within its time
#
# Left out in both: driver_is_freestanding. It inspects the driver's objects for a C++
# runtime and static constructors, and sanitizer instrumentation gives every object a module
# constructor and runtime references by design; the plain build (scripts/test.sh) runs it.
# For the same reason only the test and tool folders are built, not the check_freestanding
# target of the top folder.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
kinds=${*:-"address thread"}
exclude='^driver_is_freestanding$'

"$top/scripts/install-deps.sh" test

# Reports end the process with an error, so that ctest counts them as failures.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
export ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS

for kind in $kinds; do
    case $kind in
        address) build=${ASAN_BUILD_DIR:-$top/build-asan} ;;
        thread) build=${TSAN_BUILD_DIR:-$top/build-tsan} ;;
        *) echo "usage: $0 [address] [thread]" >&2; exit 2 ;;
    esac
    start=$(date +%s)
    # Line tables only: reports keep their file and line, and the build is quicker. -O1, as
    # both sanitizers' own guides advise: instrumented code compiles much faster than at
    # -O2, and the runs, seconds long, find the same (if anything -O2 optimises away an
    # access that would have been checked).
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DVORNALUX_SANITIZE="$kind" >/dev/null
    case $kind in
        address) only=${ASAN_TESTS:-} ;;
        thread) only=${TSAN_TESTS:-} ;;
    esac
    if [ -n "$only" ]; then
        targets=$only
        select="-L ^($(echo $only | tr ' ' '|'))\$"
    else
        targets="tests/all tools/all"
        select=""
    fi
    ninja -C "$build" -j "$jobs" $targets
    built=$(date +%s)
    ctest --test-dir "$build" -j "$jobs" $select -E "$exclude" --output-on-failure \
        --timeout 900
    echo "sanitizer $kind: clean (build $((built - start)) s, tests $(($(date +%s) - built)) s)"
done
