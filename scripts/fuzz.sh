#!/bin/sh
# Builds the libFuzzer targets with clang (coverage, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs each for a bounded time from its corpus in tests/fuzz/corpus/<target>/.
#   scripts/fuzz.sh                  every target, FUZZ_SECONDS (20) each
#   scripts/fuzz.sh settings lines   only these targets
#   FUZZ_MERGE=1 scripts/fuzz.sh     also merge what was found into the kept corpus
#   JOBS=2 scripts/fuzz.sh           build jobs, and targets run at once (default: all cores)
# Fails on the first crash, leak or broken invariant; the input that did it is kept in
# $FUZZ_BUILD_DIR/artifacts/<target>/ (default build-fuzz/) and replays with:
# build-fuzz/<target>_fuzz <file>.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
jobs=${JOBS:-$(nproc)}
targets=${*:-"fw_intake settings lines identity atecc"}

if ! command -v clang++ >/dev/null 2>&1 || ! command -v srec_cat >/dev/null 2>&1; then
    . "$top/scripts/lib/apt.sh"
    apt_get update -qq
    apt_get install -y -qq clang srecord cmake ninja-build >/dev/null
fi

# -O1 with line tables, as libFuzzer's own guide builds: a crash's report keeps its file and
# line, the build is quicker than at -O2 with full debug information, and the targets run
# about as many inputs per second.
CC=clang CXX=clang++ cmake -S "$top/tests/fuzz" -B "$build" -G Ninja -DVORNALUX_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
ninja -C "$build" -j "$jobs" fuzz_targets

# Runs one target for its time; its lines go to $build/<target>.result.
fuzz_one() { # target
    t=$1
    corpus="$build/corpus/$t"
    artifacts="$build/artifacts/$t"
    rm -rf "$corpus"
    mkdir -p "$corpus" "$artifacts"
    cp "$top/tests/fuzz/corpus/$t/"* "$corpus/" || return 1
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
        return 1
    fi
    if [ "${FUZZ_MERGE:-0}" = 1 ]; then
        "$build/${t}_fuzz" -merge=1 -max_len=8192 "$top/tests/fuzz/corpus/$t" "$corpus" >/dev/null 2>&1
    fi
}

# The targets run side by side, one per core (JOBS): each is single-threaded and runs for
# its time whatever runs beside it.
status=0
running=""
for t in $targets; do
    rm -f "$build/$t.result" "$build/$t.failed"
    (fuzz_one "$t" >"$build/$t.result" 2>&1 || touch "$build/$t.failed") &
    running="$running $!"
    if [ $(echo $running | wc -w) -ge "$jobs" ]; then
        wait $running
        running=""
    fi
done
wait $running
for t in $targets; do
    cat "$build/$t.result"
    [ ! -e "$build/$t.failed" ] || status=1
done
exit $status
