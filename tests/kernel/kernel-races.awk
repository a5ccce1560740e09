# A kernel log without the KCSAN reports of races in the kernel's own code: a report (the
# lines between two rules of '=' signs, one of them "BUG: KCSAN:") none of whose stack
# frames is in the driver's or the test board's module. Such races (timer migration, posix
# CPU timers, the scheduler's bitmaps) come and go with the two processors' interleaving and
# are the kernel's to mend; a race with a frame of ours is kept, and so fails the run. A
# race "at unknown origin" has one stack: its writer was not instrumented, and both modules
# are (their C and C++ alike).
# With -v list=1 it prints the left-out reports' titles instead.
# Used on the guest's dmesg by the suite and on the console log by the harness.

function is_rule(line) { return index(line, "==================") > 0 }

function flush(    i) {
    if (kcsan && !ours) {
        if (list) print title
    } else if (!list) {
        for (i = 1; i <= n; i++) print held[i]
    }
    n = 0; kcsan = 0; ours = 0; title = ""
}

{
    if (n == 0 && !is_rule($0)) {
        if (!list) print
        next
    }
    held[++n] = $0
    if (index($0, "BUG: KCSAN:")) { kcsan = 1; title = $0; sub(/^.*BUG: KCSAN: /, "", title) }
    if ($0 ~ /\[(vornalux|vxtestboard)\]/) ours = 1
    if (n > 1 && is_rule($0)) flush()
}

END { ours = 1; flush() }
