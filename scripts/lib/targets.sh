# The kernel targets table (tests/kernel/targets) for the kernel scripts (sourced by bash).
targets_file="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/kernel/targets"

# The table's rows without comments: "TARGET SUITE ARCH FLAVOUR ROLE".
target_table() { grep -v '^[[:space:]]*\(#\|$\)' "$targets_file"; }

# The names of the targets whose role is one of the given ones (all with none given).
targets_with_role() { # role...
    target_table | awk -v roles=" $* " 'roles == "  " || index(roles, " " $5 " ") { print $1 }' |
        tr '\n' ' '
}
