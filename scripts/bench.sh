#!/bin/bash
# The benchmarks: what every bit costs, how long a user waits beside the least the link's
# protocol allows, how fast the simulation runs, the driver's static memory and the proof
# that it allocates nothing, and the real kernel's bit timing under QEMU. Prints one
# Markdown table; every figure says how it was measured. Reports only: nothing here passes
# or fails on a machine-dependent time.
#
# Usage: scripts/bench.sh [--results FILE] [--kernel]
#   --results FILE  also write the table, with the date and the machine, into FILE
#                   (bench/RESULTS.md is where the project keeps it)
#   --kernel        first run the real-kernel suite on x86-6.12 (scripts/kernel-test.sh,
#                   400 exchanges, about two minutes) into build-bench/kmod. Either way the
#                   newest log of each QEMU machine found in build-bench/kmod or build-kmod
#                   is read; "kernel-test.sh --realtime" adds a machine without instruction
#                   counting (its suite "timing"), which takes some ten minutes
# Environment: BUILD_DIR (default <repo>/build-bench).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
results=""
run_kernel=0
while [ $# -gt 0 ]; do
    case $1 in
    --results) results=$2; shift 2 ;;
    --kernel) run_kernel=1; shift ;;
    *) echo "bench: unknown option $1" >&2; exit 2 ;;
    esac
done
started=$(date +%s)
note() { echo "bench: $*" >&2; }

# ---- tools and build ------------------------------------------------------------------------
"$root/scripts/install-deps.sh" build
if ! command -v valgrind >/dev/null; then
    note "installing valgrind"
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind >/dev/null
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" measure_bit_cost measure_virtual_time measure_late_timers \
    vornalux_driver_freestanding >/dev/null
bin=$build/bench
work=$build/bench-run
rm -rf "$work" && mkdir -p "$work"
cost=(python3 "$root/bench/callgrind_costs.py")

# key FILE NAME: the value of a "NAME value" line
key() { awk -v k="$2" '$1 == k { $1 = ""; sub(/^ /, ""); print; exit }' "$1"; }
# calc EXPRESSION [PRINTF-FORMAT]
calc() { awk "BEGIN { printf \"${2:-%.0f}\", $1 }"; }
ms() { # nanoseconds -> "120 ms" / "2.25 s" / "299.76 s"
    awk -v ns="$1" 'BEGIN { if (ns < 10e9) printf "%g ms", ns / 1e6; else printf "%.2f s", ns / 1e9 }'
}
rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 |"); }

# ---- 1. instructions per bit, per edge --------------------------------------------------------
# One callgrind run per handler: --toggle-collect counts only what runs inside it (its own
# code and the kernel services it calls). The handler's run count comes from the workload,
# counted outside the handlers.
callgrind() { # name pattern workload-args...
    local name=$1 pattern=$2
    shift 2
    # callgrind does not follow switches between process stacks: each process on a thread.
    VXSIM_PROCESS_THREADS=1 valgrind --tool=callgrind --callgrind-out-file="$work/$name.cg" \
        --toggle-collect="$pattern" \
        "$bin/measure_bit_cost" "$@" >"$work/$name.counts" 2>"$work/$name.valgrind"
    "${cost[@]}" split "$root" "$work/$name.cg" >"$work/$name.split"
}
per() { calc "$(key "$work/$1.split" "$2") / $3"; } # name key count
kernel_calls() { # name count: "gpiod_set_value 189, ..." per handler run
    awk -v n="$2" '$1 == "call" { sub(/^vxk_/, "", $2); printf "%s%s %.0f", sep, $2, $3 / n; sep = ", " }' \
        "$work/$1.split"
}
note "callgrind: handle_tx, handle_rx, handle_rx_start, debounce handlers"
callgrind tx 'vornalux::handle_tx*' tx 2560
callgrind rx_sample 'vornalux::handle_rx(*' rx 360
callgrind rx_edge 'vornalux::handle_rx_start*' rx 360
callgrind edge 'vornalux::debounceIrqHandler*' debounce 500
callgrind expiry 'vornalux::debounceTimerHandler*' debounce 500

n=$(key "$work/tx.counts" tx_expiries)
row "Transmit: instructions per bit (\`handle_tx\`, one expiry per bit)" \
    "**$(per tx total "$n")**: driver $(per tx driver "$n"), kernel $(per tx kernel "$n") ($(kernel_calls tx "$n"))" \
    "—" "—" \
    "callgrind \`--toggle-collect=vornalux::handle_tx*\` while 2560 bytes go out ($n expiries); driver = exclusive counts of \`vornalux::\` functions, kernel = the rest: the simulated kernel's \`vxk_*\` calls and all they run (a stand-in: the real kernel's share differs). Host build, -O2"
n=$(key "$work/rx_sample.counts" rx_expiries)
bytes=$(key "$work/rx_sample.counts" rx_bytes)
falling=$(key "$work/rx_sample.counts" rx_falling_edges)
row "Receive: instructions per bit sample (\`handle_rx\`)" \
    "**$(per rx_sample total "$n")**: driver $(per rx_sample driver "$n"), kernel $(per rx_sample kernel "$n") ($(kernel_calls rx_sample "$n"))" \
    "—" "—" \
    "callgrind, toggle on \`vornalux::handle_rx(*\`, $bytes bytes sent to the port by a board-side UART ($n samples, byte delivery to the reply buffer included)"
row "Receive: instructions per byte in the start-edge interrupt (\`handle_rx_start\`)" \
    "**$(per rx_edge total "$bytes")**: driver $(per rx_edge driver "$bytes"), kernel $(per rx_edge kernel "$bytes") ($(kernel_calls rx_edge "$bytes"))" \
    "—" "—" \
    "callgrind, toggle on \`vornalux::handle_rx_start*\`, same $bytes bytes: $falling falling edges, $bytes of which start a frame and arm the timer; edges inside a frame cost $(calc "$(key "$work/rx_edge.split" driver) / $falling" %.0f) driver instructions or less"
rx_total=$(calc "($(key "$work/rx_sample.split" total) + $(key "$work/rx_edge.split" total)) / $n")
rx_driver=$(calc "($(key "$work/rx_sample.split" driver) + $(key "$work/rx_edge.split" driver)) / $n")
row "Receive: instructions per received bit, both handlers" \
    "**$rx_total**: driver $rx_driver, kernel $(calc "$rx_total - $rx_driver")" "—" "—" \
    "the two rows above over the $n bits of the $bytes frames"
n=$(key "$work/edge.counts" debounce_edges)
row "Debounce: instructions per edge (\`debounceIrqHandler\` with its re-arm)" \
    "**$(per edge total "$n")**: driver $(per edge driver "$n"), kernel $(per edge kernel "$n") ($(kernel_calls edge "$n"))" \
    "—" "—" \
    "callgrind, toggle on \`vornalux::debounceIrqHandler*\`: the button of a model 7 board bounces 5 times 1 ms apart every 100 ms, $n edges"
n=$(key "$work/expiry.counts" debounce_expiries)
row "Debounce: instructions per timer expiry (\`debounceTimerHandler\`, a commit)" \
    "**$(per expiry total "$n")**: driver $(per expiry driver "$n"), kernel $(per expiry kernel "$n") ($(kernel_calls expiry "$n"))" \
    "—" "—" \
    "callgrind, toggle on \`vornalux::debounceTimerHandler*\`, same run: $n expiries, each commits and wakes the file's poller (\`kernfs_notify\`)"

# ---- 2. virtual time beside the protocol's minimum ----------------------------------------------
note "virtual time: settings, detection, firmware install"
for m in read write detect-std detect-cm detect-cm-own-lines install; do
    "$bin/measure_virtual_time" $m >"$work/$m.vt"
done
vt_row() { # file figure how-minimum how-measured [value-key]
    local f=$work/$1.vt v m
    v=$(key "$f" "${5:-virtual_ns}")
    m=$(key "$f" minimum_ns)
    row "$2" "**$(ms "$v")** virtual" "$(ms "$m"): $3" "$(calc "$v / $m" %.2f)" "$4"
}
vt_row read "Setting read (\`watchdog/timeout\`)" \
    "\"XWH?\" 4 B out, 8 B back: 12 B × 10 bit times = $(ms "$(key "$work/read.vt" wire_ns)"); + 1 bit before the first start bit, − ½ bit (a byte is delivered mid stop bit); up to the next 20 ms poll" \
    "virtual clock around one \`read()\` of the file on a model 1 board, $(key "$work/read.vt" repeats) reads in a row: $(key "$work/read.vt" each_ms) ms; the fastest after the first"
vt_row read "First exchange after the link comes up (the same read, first of the row)" \
    "as above" \
    "the transmit line rests at 0 from its claim until its first stop bit, and an MCU receiver that takes a start bit only after a frame time of idle line (as the simulated MCU's does) loses the first command after every link start: one failed attempt, 300 ms wait + 50 ms pause" \
    first_ns
vt_row write "Setting write (\`30\` to \`watchdog/timeout\`)" \
    "\"XWH00030\" 8 B out, 8 B echo: 16 B × 10 bit times = $(ms "$(key "$work/write.vt" wire_ns)"); same rule" \
    "as the read: $(key "$work/write.vt" each_ms) ms"
vt_row detect-std "Detection, standard board (model 1)" \
    "50 ms link settling + \"XFW?\" 4 B and its 9-byte answer ($(ms "$(key "$work/detect-std.vt" wire_ns)") on the wire) up to the next poll" \
    "virtual times of the log lines \"detecting model...\" and \"model=1\"; the MCU understood $(key "$work/detect-std.vt" mcu_queries_understood) of the queries: the first attempt is lost as in the row above"
vt_row detect-cm "Detection, Compute Module board without MCU, to the fallback model" \
    "candidates 7 and 4: each 50 ms settling + 3 attempts × (300 ms wait + 50 ms pause); then 50 ms settling for the fallback" \
    "model 7 board without MCU, \`model_num_fallback=7\`, a device tree naming all 40 GPIOs (as on the QEMU test machines), so both candidates' lines exist: 6 attempts"
vt_row detect-cm-own-lines "Detection, Compute Module board without MCU, board's own lines only" \
    "candidate 7 as above; candidate 4 fails at its line claim and costs nothing" \
    "as above with the simulated board's own device tree, which lacks the model 4 serial lines"
vt_row install "Full firmware install (226 blocks)" \
    "\"XBOOT\" (5 B, 7 B back), 228 writes of 72 B with 5 B back, 226 read-backs of 6 B with 72 B back: $(ms "$(key "$work/install.vt" wire_ns)") on the wire; each exchange up to its next 20 ms poll" \
    "virtual clock around the \`write()\` calls of a 15999-byte HEX image into \`mcu/fw_install\` on a model 7 board, after a first exchange"

# ---- late bit timers -------------------------------------------------------------------------------
note "late bit timers: settings and installs"
for pm in 0 1 3 10; do
    f=$work/late$pm.lt
    "$bin/measure_late_timers" $pm >"$f"
    row "Late bit timers, $pm‰ of expiries: settings, installs" \
        "**settings $(key "$f" settings_ok)/200 right, $(key "$f" settings_eio) EIO, $(key "$f" settings_wrong) wrong; installs $(key "$f" installs_ok)/20, $(key "$f" installs_eio) EIO, $(key "$f" installs_wrong) wrong**" \
        "—" "—" \
        "simulated kernel's late-timer fault, seed 1: each bit-timer expiry runs late with that probability, by 0 to 1.5 bit times; model 7 board, 100 write/read pairs of \`watchdog/timeout\` ($(ms "$(key "$f" settings_virtual_ns)") virtual), then 20 installs of 3 blocks ($(ms "$(key "$f" installs_virtual_ns)")); $(key "$f" late_timers) expiries were half a bit or more late in a frame. Wrong: a value other than the MCU's, a failed write leaving a third value, a flash other than the image"
done

# ---- 3. simulation speed -------------------------------------------------------------------------
note "simulation speed"
v=$(key "$work/install.vt" virtual_ns)
w=$(key "$work/install.vt" wall_ns)
e=$(key "$work/install.vt" events)
row "Simulation speed, full firmware install" "**$(calc "$v / $w" %.0f)×** real time" "—" "—" \
    "$(ms "$v") virtual in $(calc "$w / 1e9" %.2f) s wall, one run on one core of this machine (the program pins itself to the core it starts on); $e events (timer expiries, interrupts, board actions), $(calc "$w / $e" %.0f) ns wall each, process switches included (every bit of both directions is simulated)"
for model in 6 7; do
    "$bin/measure_virtual_time" bounce $model 600 >"$work/bounce$model.vt"
    f=$work/bounce$model.vt
    row "Simulation speed, idle model $model board, $(key "$f" inputs | sed 's/,/ and /') bouncing" \
        "**$(calc "$(key "$f" virtual_ns) / $(key "$f" wall_ns)" %.0f)×** real time" "—" "—" \
        "600 virtual s in $(calc "$(key "$f" wall_ns) / 1e6" %.0f) ms wall: every 100 ms each input bounces 5 times 1 ms apart and settles, $(key "$f" edges) edges, $(key "$f" commits) commits, each value file polled. No model has all three debounced inputs (UPS battery: models 2 and 6; button: 4, 7, 9), so two boards"
done

# The real kernel's suite runs first when asked: it builds the module whose static memory
# section 4 measures, and section 5 reads its logs.
if [ $run_kernel = 1 ]; then
    note "real kernel: scripts/kernel-test.sh --targets x86-6.12 --reps 200"
    VXK_KMOD_BUILD=$build/kmod "$root/scripts/kernel-test.sh" --targets x86-6.12 --reps 200 \
        >"$work/kernel-test.out" 2>&1 ||
        note "the kernel suite reported failures (see $work/kernel-test.out)"
fi

# ---- 4. static memory and allocation ------------------------------------------------------------
note "static memory"
objdir=$build/CMakeFiles/vornalux_driver_freestanding.dir/driver
mapfile -t objects < <(cd "$objdir" && find . -name '*.o' | sed 's|^\./||' | sort)
sections() { # object -> "text rodata data relro bss"
    size -A "$objdir/$1" | awk '
        $1 ~ /^\.text/ { t += $2 } $1 ~ /^\.rodata/ { r += $2 }
        $1 ~ /^\.data\.rel\.ro/ { ro += $2; next } $1 ~ /^\.data/ { d += $2 }
        $1 ~ /^\.bss/ { b += $2 }
        END { printf "%d %d %d %d %d\n", t, r, d, ro, b }'
}
total_data=0 total_relro=0 total_bss=0 total_text=0
for folder in $(printf '%s\n' "${objects[@]}" | cut -d/ -f1 | sort -u); do
    t=0 r=0 d=0 ro=0 b=0 list=""
    for o in "${objects[@]}"; do
        [ "${o%%/*}" = $folder ] || continue
        read -r ot or od oro ob < <(sections "$o")
        t=$((t + ot)) r=$((r + or)) d=$((d + od)) ro=$((ro + oro)) b=$((b + ob))
        base=$(basename "$o" .cpp.o)
        if [ $((od + oro + ob)) -gt 0 ]; then
            list+="${list:+, }$base $od/$oro/$ob"
        fi
    done
    total_data=$((total_data + d)) total_relro=$((total_relro + ro)) total_bss=$((total_bss + b))
    total_text=$((total_text + t + r))
    row "Static memory, $folder/" "**$((d + ro + b)) B**: data $d, constant tables $ro, bss $b" \
        "—" "—" "\`size -A\` of the freestanding objects (CMake target vornalux_driver_freestanding, -O2); code and strings $((t + r)) B. Per object data/constant tables/bss: ${list:-none}"
done
row "Static memory, whole driver" \
    "**$((total_data + total_relro + total_bss)) B**: data $total_data, constant tables $total_relro, bss $total_bss" \
    "—" "—" \
    "sum of the ${#objects[@]} objects; code and strings $total_text B. Data holds the attribute records (writable: the kernel's attribute lives inside each), constant tables are .data.rel.ro (pointer tables, read-only once loaded), the largest bss is the 16000-byte firmware image. Timers and mutexes are embedded with room for the kernel's own structure"
ko=$(ls -t "$root"/build-bench/kmod/x86-6.12/vornalux/vornalux.ko "$root"/build-kmod/x86-6.12/vornalux/vornalux.ko 2>/dev/null | head -n1 || true)
if [ -n "$ko" ]; then
    read -r kd kb < <(size -A "$ko" | awk '$1 == ".data" { d = $2 } $1 == ".bss" { b = $2 } END { print d + 0, b + 0 }')
    row "Static memory, the real module (x86, kernel 6.12)" "**$((kd + kb)) B**: .data $kd, .bss $kb" "—" "—" \
        "\`size -A\` of ${ko#"$root"/} (built $(date -r "$ko" '+%Y-%m-%d %H:%M')): the driver, the C shim and the kernel's real timer, mutex and attribute structures"
fi

note "allocation"
# What the objects need from outside the driver: undefined in some object, defined in none.
defined=$(cd "$objdir" && nm --defined-only "${objects[@]}" | awk 'NF == 3 { print $3 }' | sort -u)
undefined=$(cd "$objdir" && nm -u "${objects[@]}" | awk 'NF == 2 { print $2 }' | sort -u |
    comm -23 - <(echo "$defined") | grep -vx '_GLOBAL_OFFSET_TABLE_' || true)
n_undef=$(grep -c . <<<"$undefined" || true)
non_vxk=$(grep -v '^vxk_' <<<"$undefined" | paste -sd, - || true)
alloc=$(grep -E '^(malloc|calloc|realloc|free|strdup|k[mzv]?alloc|kvmalloc|__kmalloc|krealloc|kfree|kvfree|vmalloc|vfree|kmem_cache_alloc|kstrdup|devm_|_Znw|_Zna|_Zdl|_Zda)' <<<"$undefined" | paste -sd, - || true)
row "No allocation: the driver's objects" "**${alloc:+allocator referenced: }${alloc:-no allocator referenced}**" "—" "—" \
    "\`nm -u\` over the ${#objects[@]} freestanding objects, less what one of them defines: the driver needs $n_undef symbols from outside, $(grep -c '^vxk_' <<<"$undefined" || true) of them \`vxk_*\` (the kernel services boundary, which offers no allocation service), others: ${non_vxk:-none}; no malloc, kmalloc, vmalloc, \`operator new\` (_Znw/_Zna) or free (and the build's freestanding check refuses any C++ runtime symbol)"
note "callgrind: the driver's call graph"
VXSIM_PROCESS_THREADS=1 valgrind --tool=callgrind --callgrind-out-file="$work/workload.cg" \
    "$bin/measure_bit_cost" workload \
    >"$work/workload.counts" 2>"$work/workload.valgrind"
"${cost[@]}" callees "$root" "$work/workload.cg" >"$work/workload.callees"
f=$work/workload.callees
row "No allocation: at run time" \
    "**$(key "$f" driver_allocator_calls) allocator calls from driver code**" "—" "—" \
    "callgrind call graph of one run doing detection, setting read and write, line and secure-element reads, a 3-block firmware install, a bouncing button and removal: $(key "$f" driver_functions_run) driver functions ran and called, outside themselves, only $(key "$f" outside_callees) \`vxk_*\` services (non-\`vxk_\` callees: $(key "$f" non_vxk_callees)); the run made $(key "$f" allocator_calls_in_run) allocator calls, all from the simulated kernel, board and harness. This shows the driver allocates nothing itself on the paths taken; it does not show what the real kernel's services allocate on its behalf (device, file and interrupt creation at probe do)"

# ---- 5. the real kernel under QEMU ---------------------------------------------------------------
# The kernel suite (scripts/kernel-test.sh) logs its figures per machine in
# <build>/<target>/<suite>.log (its "VXT" lines also in <suite>.log.vxt).
clock_of() { # suite -> how the machine's clock ran
    if [ "$1" = timing ]; then
        echo "QEMU without instruction counting: the host's timer latency and load are part of it"
    elif grep -q 'icount' "$root/scripts/kernel-test.sh"; then
        echo "QEMU counting instructions (-icount): guest time follows the guest's own execution, so this is the driver's timing on an idealised machine, not a Pi's timer latency"
    else
        echo "QEMU in software emulation"
    fi
}
field() { # NAME "median <= 1 us, p99 ..." -> "≤ 1"
    sed -nE "s/.*$1 ([^,]*) us.*/\\1/p" <<<"$2" | sed 's/<= /≤ /'
}
# The newest log of each machine (target and suite) that holds the serial-link figures.
declare -A newest
for log in $(ls -t "$build"/kmod/*/*.log "$root"/build-kmod/*/*.log 2>/dev/null | grep -v 'build\.log$'); do
    [ -f "$log.vxt" ] && vxt=$log.vxt || vxt=$log
    grep -q '^VXT INFO tx bit-edge error' "$vxt" && grep -q '^VXT INFO exchanges:' "$vxt" || continue
    box=$(basename "$(dirname "$log")")/$(basename "$log" .log)
    [ -n "${newest[$box]:-}" ] || newest[$box]=$log
done
kernel_found=0
for box in $(printf '%s\n' "${!newest[@]}" | sort); do
    log=${newest[$box]}
    [ -f "$log.vxt" ] && vxt=$log.vxt || vxt=$log
    target=${box%/*}
    suite=${box#*/}
    kernel_found=1
    when=$(date -r "$log" '+%Y-%m-%d %H:%M')
    edge=$(sed -n 's/^VXT INFO tx bit-edge error vs ideal grid: //p' "$vxt" | head -n1)
    exch=$(sed -n 's/^VXT INFO exchanges: //p' "$vxt" | head -n1)
    over=$(sed -nE 's/.* over ([0-9]+) edges.*/\1/p' <<<"$edge")
    reference=$(sed -n "s/^VXT INFO for reference, the test board's own timer latency: //p" "$vxt" | head -n1)
    [ -z "$reference" ] || reference="; the responder's own timer latency, for reference: $reference"
    read -r ok total < <(awk '{ print $1, $3 }' <<<"$exch")
    row "Real kernel ($target, suite $suite): transmit bit-edge error" \
        "**median $(field median "$edge") µs, p99 $(field p99 "$edge") µs, max $(field max "$edge") µs**" "0 (the ideal grid)" "—" \
        "the test board's responder module timestamps every edge of the driver's transmit line and compares it with the nearest whole bit time after the command's first edge, in a whole-µs histogram; $over edges${reference//<=/≤}. $(clock_of "$suite"). Log ${log#"$root"/} of $when"
    row "Real kernel ($target, suite $suite): exchange success" \
        "**$ok/$total** ($(calc "100 * $ok / $total" %.1f)%)" "—" "—" \
        "setting writes and read-backs of \`watchdog/timeout\` over the serial link ($(sed 's/^[^(]*(//; s/).*//' <<<"$exch")), same log"
done
figures=$root/build-kmod/results/kernel-figures.txt
if [ $kernel_found = 0 ] && [ -f "$figures" ]; then
    edge=$(grep -m1 '^tx_edge_error_us' "$figures" || true)
    exch=$(sed -n 's/^exchange_success=//p' "$figures" | head -n1)
    if [ -n "$edge" ] && [ -n "$exch" ]; then
        kernel_found=1
        row "Real kernel: transmit bit-edge error" "**${edge#tx_edge_error_us }**" "0" "—" "${figures#"$root"/}"
        row "Real kernel: exchange success" "**$exch**" "—" "—" "${figures#"$root"/}"
    fi
fi
if [ $kernel_found = 0 ]; then
    row "Real kernel: transmit bit-edge error" "not measured" "—" "—" "no kernel-test log found (scripts/kernel-test.sh, or scripts/bench.sh --kernel)"
    row "Real kernel: exchange success" "not measured" "—" "—" "as above"
fi

# ---- the table ------------------------------------------------------------------------------------
machine="$(date -u '+%Y-%m-%d'), $(uname -m), $(nproc) cores ($(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n1)), $(g++ --version | head -n1), $(valgrind --version)"
table() {
    echo "Measured $machine. Times marked virtual come from the simulated kernel's clock and are the same on every machine; instruction counts are callgrind's and repeat exactly; simulation speeds are this machine's. Ratio: measured over the protocol's minimum."
    echo
    echo "| Figure | Value | Protocol minimum | Ratio | How it was measured |"
    echo "|---|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
}
table
if [ -n "$results" ]; then
    {
        echo "# Benchmark results"
        echo
        echo "Written by \`scripts/bench.sh --results bench/RESULTS.md\`."
        echo
        table
    } >"$results"
    note "wrote $results"
fi
note "done in $(($(date +%s) - started)) s"
