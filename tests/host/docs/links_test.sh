#!/bin/bash
# Every relative link of the README and of docs/ leads somewhere: to a file of the tree and,
# with a #part, to a heading of that file (as the Markdown renderer names its anchors:
# lower case, punctuation dropped, spaces as hyphens). Links in code are not links.
#   links_test.sh SOURCE_DIR
set -euo pipefail
top=$1
cd "$top"

# The Markdown text of a file without its fenced code blocks and code spans.
prose() { # file
    awk '/^ *```/ { fenced = !fenced; next } !fenced' "$1" | sed 's/`[^`]*`//g'
}

# The link targets of a file, one a line.
links() { # file
    prose "$1" | grep -o '\]([^)]*)' | sed 's/^](//; s/)$//; s/ .*//' || true
}

# The anchors of a file's headings, one a line.
anchors() { # file
    awk '/^ *```/ { fenced = !fenced; next } !fenced && /^#+ /' "$1" |
        sed -E 's/^#+ +//; s/`//g' | tr '[:upper:]' '[:lower:]' |
        sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

broken=0
for file in README.md docs/*.md; do
    for link in $(links "$file"); do
        case $link in http://* | https://* | mailto:*) continue ;; esac
        path=${link%%#*}
        target=$file
        [ -z "$path" ] || target=$(dirname "$file")/$path
        if [ ! -e "$target" ]; then
            echo "$file: $link: no such file" >&2
            broken=$((broken + 1))
            continue
        fi
        [ "$link" != "${link#*#}" ] || continue
        if ! anchors "$target" | grep -qx -- "${link#*#}"; then
            echo "$file: $link: no such heading in $target" >&2
            broken=$((broken + 1))
        fi
    done
done
[ $broken = 0 ] || { echo "FAIL: $broken broken links" >&2; exit 1; }
echo "ok - every link of README.md and docs/ leads to a file and heading of the tree"
