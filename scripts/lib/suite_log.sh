# Reads what a test suite printed on a QEMU machine's console (sourced by bash). The suites
# mark their lines with a tag of their own (VXT for the kernel suite, VXS for the
# whole-system checks): TAG BOOTED, TAG PASS, TAG FAIL, TAG INFO, TAG END.

# The suite's lines of a console log, without what the firmware and terminal put before them
# (bytes of any value: a Pi's serial port starts with noise).
suite_lines() { # tag console-log
    LC_ALL=C sed -n "s/^.*\($1 [A-Z]\)/\1/p" "$2" | tr -d '\r'
}

# How many of the suite's lines are of a kind (PASS, FAIL).
suite_count() { # tag kind lines-file
    grep -c "^$1 $2" "$3" || true
}

# The guest's uptime in seconds when the suite began.
suite_booted_at() { # tag lines-file
    sed -n "s/^$1 BOOTED.*uptime=\([0-9.]*\).*/\1/p" "$2"
}

# The suite's failures and notes, indented, for a summary.
suite_notes() { # tag lines-file
    grep -E "^$1 (FAIL|INFO)" "$2" | sed "s/^$1 /  /" || true
}

# Whether the suite ran to its end.
suite_finished() { # tag lines-file
    grep -q "^$1 END" "$2"
}
