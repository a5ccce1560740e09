#!/bin/bash
# The bash completion of both tools offers what their own help lists (every verb, and each
# verb's options) and the devices and files of the board that --root names, as bash would
# ask for them: the completion function called with COMP_WORDS and COMP_CWORD set.
#   completion_test.sh BUILD_DIR
set -u
build=$1
top=$(cd "$(dirname "$0")/../../.." && pwd)
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "FAIL: $framework not found (Debian package bash-completion)"; exit 1; }
. "$framework"
. "$top/tools/completion/vornaluxctl"
. "$top/tools/completion/vornalux-sim"
PATH=$build/bin:$PATH
work=$(mktemp -d "${TMPDIR:-/tmp}/vornalux-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0

# What the completion offers for a command line typed up to the cursor (its last word,
# empty after a trailing space, is the one completed), sorted, one a line.
offered() { # command line
    local line=$1 function
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    function=$(complete -p "${COMP_WORDS[0]}" | sed -E 's/.*-F ([^ ]+).*/\1/')
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

# The long options a help text lists ("  -n,--count N" gives --count).
help_options() { # help text on standard input
    grep -oE '^  (-[a-zA-Z],)?--[a-z-]+' | sed -E 's/.*(--[a-z-]+)$/\1/' | sort
}

# The verbs (subcommands) a help text lists.
help_verbs() {
    sed -n '/^Subcommands:/,/^$/p' | awk 'NF > 1 { print $1 }' | sort
}

expect() { # what, expected, offered
    if [ "$2" = "$3" ]; then
        echo "ok - $1"
    else
        echo "FAIL: $1"
        diff <(echo "$2") <(echo "$3") | sed 's/^/    /'
        failed=1
    fi
}

help=$(vornaluxctl --help)
expect "the verbs and options of vornaluxctl --help" \
    "$( (help_verbs <<<"$help"; help_options <<<"$help") | sort)" "$(offered "vornaluxctl ")"
for verb in $(help_verbs <<<"$help"); do
    [ "$verb" = fw ] && continue # its words are its subcommands, below
    expect "the options of vornaluxctl $verb --help" \
        "$(vornaluxctl "$verb" --help | help_options)" "$(offered "vornaluxctl $verb -")"
done
expect "the subcommands of vornaluxctl fw --help" \
    "$(vornaluxctl fw --help | help_verbs)" "$(offered "vornaluxctl fw ")"
for sub in install check; do
    expect "the options of vornaluxctl fw $sub --help" \
        "$(vornaluxctl fw $sub --help | help_options)" "$(offered "vornaluxctl fw $sub -")"
done
expect "the options of vornalux-sim --help" \
    "$(vornalux-sim --help | help_options)" "$(offered "vornalux-sim -")"

# A board's tree as the driver lays it out, named by --root.
for file in led/status led/blink button/status_deb buzzer/status; do
    mkdir -p "$work/class/vornalux/${file%/*}"
    echo 0 >"$work/class/vornalux/$file"
done
expect "devices and files of the board --root names" \
    "$(printf '%s\n' button button/status_deb buzzer buzzer/status led led/blink led/status)" \
    "$(offered "vornaluxctl --root $work get ")"
expect "the files of one device" "$(printf '%s\n' led/blink led/status)" \
    "$(offered "vornaluxctl --root $work set led/")"
expect "devices for blink" "$(printf '%s\n' led)" "$(offered "vornaluxctl --root $work blink l")"
expect "the edges of watch --edges" "$(printf '%s\n' both falling rising)" \
    "$(offered "vornaluxctl watch --edges ")"
exit $failed
