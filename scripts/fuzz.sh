#!/bin/sh
# Builds the libFuzzer targets with clang (coverage, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs each for a bounded time from its corpus in fuzz/corpus/<target>/.
#   scripts/fuzz.sh                  every target, FUZZ_SECONDS (20) each
#   scripts/fuzz.sh settings lines   only these targets
#   FUZZ_MERGE=1 scripts/fuzz.sh     also merge what was found into the kept corpus
# Fails on the first crash, leak or broken invariant; the input that did it is kept in
# $BUILD_DIR/artifacts/<target>/ and replays with: build-fuzz/<target>_fuzz <file>.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
jobs=${JOBS:-$(nproc)}
targets=${*:-"fw_intake settings lines identity atecc"}

if ! command -v clang++ >/dev/null 2>&1 || ! command -v srec_cat >/dev/null 2>&1; then
    . "$top/scripts/lib/apt.sh"
    apt_get update -qq
    apt_get install -y -qq clang srecord cmake ninja-build >/dev/null
fi

CC=clang CXX=clang++ cmake -S "$top/fuzz" -B "$build" -G Ninja -DVORNALUX_WERROR=ON >/dev/null
ninja -C "$build" -j "$jobs" fuzz_targets

status=0
for t in $targets; do
    corpus="$build/corpus/$t"
    artifacts="$build/artifacts/$t"
    rm -rf "$corpus"
    mkdir -p "$corpus" "$artifacts"
    cp "$top/fuzz/corpus/$t/"* "$corpus/"
    log="$build/$t.log"
    # Each input runs in virtual time; -timeout only guards against a real hang.
    if "$build/${t}_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=60 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz $t: $runs executions in ${seconds}s, no crash"
    else
        echo "fuzz $t: FAILED, see $log and $artifacts/"
        grep -E 'invariant broken|ERROR|runtime error|SUMMARY' "$log" | head -5
        status=1
    fi
    if [ "${FUZZ_MERGE:-0}" = 1 ]; then
        "$build/${t}_fuzz" -merge=1 -max_len=8192 "$top/fuzz/corpus/$t" "$corpus" >/dev/null 2>&1
    fi
done
exit $status
