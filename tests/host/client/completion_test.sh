#!/bin/bash
# The bash completion of both tools offers what their own help lists (every verb, and each
# verb's options) and, for each verb, the devices and files of the board that --root names
# that the verb takes, as bash would ask for them: the completion function called with
# COMP_WORDS and COMP_CWORD set.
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

# A board's tree as the driver lays it out, with the driver's modes, named by --root.
file() { # DEVICE/FILE MODE
    mkdir -p "$work/class/vornalux/${1%/*}"
    echo 0 >"$work/class/vornalux/$1"
    chmod "$2" "$work/class/vornalux/$1"
}
file led/status 660
file led/blink 220
file buzzer/status 660
file button/status_deb 440
file watchdog/timeout 660
file watchdog/expired 440
file mcu/fw_install 220
file mcu/fw_version 440
board="vornaluxctl --root $work"
words() { printf '%s\n' "$@"; }
expect "get: the readable files and their devices" \
    "$(words button button/status_deb buzzer buzzer/status led led/status mcu mcu/fw_version \
        watchdog watchdog/expired watchdog/timeout)" "$(offered "$board get ")"
expect "set: the writable files but the firmware intake" \
    "$(words buzzer/status led/blink led/status watchdog/timeout)" "$(offered "$board set ")"
expect "set: the files of one device" "$(words led/blink led/status)" "$(offered "$board set led/")"
expect "set: nothing for the value" "" "$(offered "$board set led/status ")"
for verb in on off toggle; do
    expect "$verb: the writable line files and the devices they switch" \
        "$(words buzzer buzzer/status led led/status)" "$(offered "$board $verb ")"
done
expect "watch: the files that announce their changes" \
    "$(words button/status_deb watchdog/expired)" "$(offered "$board watch ")"
expect "blink: the devices with a pulse file" "$(words led)" "$(offered "$board blink ")"
expect "blink: after its options" "$(words led)" "$(offered "$board blink --on 50 ")"
expect "list: the devices" "$(words button buzzer led mcu watchdog)" "$(offered "$board list ")"
expect "the edges of watch --edges" "$(printf '%s\n' both falling rising)" \
    "$(offered "vornaluxctl watch --edges ")"
exit $failed
