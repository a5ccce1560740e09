#!/bin/sh
# cmake --install puts both tools on a PATH, their man pages and bash completion where man
# and bash-completion look; the man page names every verb and option the tools' help lists,
# and every MCU setting with the values the client takes.
#   install_test.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vornalux-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
PATH=$prefix/bin:$PATH
for tool in vornaluxctl vornalux-sim; do
    [ "$(command -v $tool)" = "$prefix/bin/$tool" ] || fail "$tool is not on the PATH"
    $tool --version | grep -qx "$tool [0-9][0-9.]*" || fail "$tool --version: $($tool --version)"
    page=$prefix/share/man/man1/$tool.1
    [ -f "$page" ] || fail "no man page $page"
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
    [ -z "$warnings" ] || fail "$page: $warnings"
    completion=$prefix/share/bash-completion/completions/$tool
    [ -f "$completion" ] || fail "no completion $completion"
    bash -n "$completion" || fail "$completion does not parse"
done
# The verbs of the help's list, each in the man page.
verbs=$(vornaluxctl --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NF > 1 {print $1}')
[ -n "$verbs" ] || fail "no verbs in vornaluxctl --help"
text=$(MANWIDTH=200 man -l "$prefix/share/man/man1/vornaluxctl.1" 2>/dev/null)
for verb in $verbs; do
    echo "$text" | grep -qE "^ +$verb( |$)" || fail "the man page lacks the verb $verb"
done
# And every option of each verb's own help.
for verb in $verbs "fw install" "fw check"; do
    for option in $(vornaluxctl $verb --help | grep -oE '^  (-[a-zA-Z],)?--[a-z-]+' |
        sed -E 's/.*(--[a-z-]+)$/\1/'); do
        echo "$text" | grep -q -- "$option" || fail "the man page lacks $verb $option"
    done
done
# And every setting set --help lists, with its values, in the man page's SETTINGS.
settings=$(echo "$text" | sed -n '/^SETTINGS/,/^EXIT STATUS/p')
vornaluxctl set --help | sed -n 's|^  \([a-z0-9_]*/[a-z0-9_]*\)  *\(.*\)$|\1 \2|p' |
    while read -r name range; do
        echo "$settings" | grep -A1 -E "^ +([a-z0-9_/]+, )*$name(,|$)" | grep -qE "^ +$range: " ||
            fail "the man page's SETTINGS lack $name with $range"
    done
# And every option of vornalux-sim's help.
options=$(vornalux-sim --help | grep -oE '^  --[a-z-]+' | tr -d ' ')
text=$(MANWIDTH=200 man -l "$prefix/share/man/man1/vornalux-sim.1" 2>/dev/null)
for option in $options; do
    echo "$text" | grep -q -- "$option" || fail "the man page lacks $option"
done
echo "ok - installed: $(ls "$prefix/bin" | tr '\n' ' ')"
