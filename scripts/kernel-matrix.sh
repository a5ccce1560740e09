#!/bin/bash
# The kernel matrix of a scripts/kernel-test.sh run, as a Markdown table: one row per
# target and processor count, with what was built, booted, passed and measured.
#
#   kernel-matrix.sh BUILD_DIR "TARGETS" "TARGET SUITE REPS CPUS"...   table on stdout
#   kernel-matrix.sh --into FILE TABLE_FILE    puts the table into FILE, between the lines
#                                              "<!-- kernel-matrix -->" and "<!-- /kernel-matrix -->"
set -euo pipefail

if [ "${1:-}" = --into ]; then
    file=$2 table=$3
    grep -q '^<!-- kernel-matrix -->$' "$file" || { echo "no matrix markers in $file" >&2; exit 1; }
    awk -v table="$table" '
        /^<!-- \/kernel-matrix -->$/ { skip = 0 }
        !skip { print }
        /^<!-- kernel-matrix -->$/ { while ((getline line < table) > 0) print line; skip = 1 }
    ' "$file" >"$file.new"
    mv "$file.new" "$file"
    exit 0
fi

build=$1 targets=$2
shift 2
machines=("$@")

yes_no() { if [ "$1" = 1 ]; then echo yes; else echo "**no**"; fi; }

# The value after a key in the suite's INFO lines of a log.
info_of() { # log sed-expression
    sed -n "$2" "$1.vxt" 2>/dev/null | head -n1
}

echo "Run of $(date -u +%Y-%m-%d) under QEMU with instruction counting: the bit-edge error (the"
echo "driver's transmit edges against the ideal 1200 bit/s grid, over the run's settings"
echo "exchanges) is the driver's timing on an idealised machine, not a Pi's timer latency."
echo
echo "| Target | Kernel | CPUs | Built | Booted | Suite passed | Log clean | Bit-edge p99 | Exchange success |"
echo "|---|---|---|---|---|---|---|---|---|"
for target in $targets; do
    built=0
    [ -f "$build/$target.built" ] && built=1
    for cpus in 1 2; do
        logs=()
        for m in "${machines[@]}"; do
            read -r t suite _ c <<<"$m"
            [ "$t" = "$target" ] && [ "$c" = "$cpus" ] && [ "$suite" != timing ] || continue
            if [ "$c" = 1 ]; then logs+=("$build/$t/$suite.log"); else logs+=("$build/$t/$suite-smp$c.log"); fi
        done
        if [ ${#logs[@]} = 0 ]; then
            [ "$cpus" = 1 ] || continue
            echo "| $target | — | 1 | $(yes_no $built) | — | — | — | — | — |"
            continue
        fi
        booted=1 passed=1 clean=1 checks=0 failed=0 kernel="" p99="" exchange="" suites=""
        for log in "${logs[@]}"; do
            suites+=" $(basename "$log" .log)"
            grep -q '^VXT BOOTED' "$log.vxt" 2>/dev/null || booted=0
            grep -q '^VXT END' "$log.vxt" 2>/dev/null || passed=0
            n=$(grep -c '^VXT PASS' "$log.vxt" 2>/dev/null || true)
            f=$(grep -c '^VXT FAIL' "$log.vxt" 2>/dev/null || true)
            checks=$((checks + n + f))
            failed=$((failed + f))
            [ -f "$log.bad" ] && [ ! -s "$log.bad" ] || clean=0
            [ -n "$kernel" ] || kernel=$(info_of "$log" 's/^VXT BOOTED \([^ ]*\) .*/\1/p')
            [ -n "$p99" ] || p99=$(info_of "$log" 's/.*tx bit-edge error.*p99 <= \([0-9]*\) us.*/\1/p')
            [ -n "$exchange" ] || exchange=$(info_of "$log" 's/.*exchanges: \([0-9]*\) of \([0-9]*\) succeeded.*/\1\/\2/p')
        done
        [ "$failed" = 0 ] || passed=0
        result="$(yes_no $passed) ($((checks - failed))/$checks;${suites})"
        if [ -n "$p99" ]; then p99="≤ $p99 µs"; else p99="—"; fi
        echo "| $target | ${kernel:-—} | $cpus | $(yes_no $built) | $(yes_no $booted) | $result |" \
            "$(yes_no $clean) | $p99 | ${exchange:-—} |"
    done
done
