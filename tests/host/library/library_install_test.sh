#!/bin/sh
# cmake --install gives a library users build against with pkg-config alone: the README's
# C++ example, built from the installed headers and library (no source tree), and its Python
# example, run from the installed package, both read and drive a simulated board. The
# library's SONAME is the ABI number; the metrics units are installed and systemd takes them.
#   library_install_test.sh BUILD_DIR [PYTHON]   (PYTHON: the interpreter of the Python
#                                                 package; without it, C++ alone)
# Exit status 77 (skipped) without /dev/fuse.
set -eu
build=$1
python=${2:-}
top=$(cd "$(dirname "$0")/../../.." && pwd)
[ -e /dev/fuse ] || { echo "skipped: no /dev/fuse"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vornalux-library.XXXXXX")
sim_pid=""
cleanup() {
    [ -z "$sim_pid" ] || { kill "$sim_pid"; wait "$sim_pid" || true; }
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
libs=$(echo $(pkg-config --libs vornalux)) # without the trailing space
libdir=$(echo "$libs" | sed -n 's/^-L\([^ ]*\) -lvornalux$/\1/p')
[ -n "$libdir" ] && [ "$(cd "$libdir" && pwd)" = "$prefix/lib" ] || fail "pkg-config --libs: $libs"
[ "$(pkg-config --modversion vornalux)" = "$(cat "$top/VERSION")" ] || fail "pkg-config version"
soname=$(readelf -d "$libdir/libvornalux.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libvornalux.so.0 ] || fail "SONAME $soname"

# The README shows the examples as they stand.
for example in board.cpp board.py; do
    python3 - "$top/README.md" "$top/docs/examples/$example" <<'PY' || fail "README lacks docs/examples/$example"
import sys
readme, example = (open(p).read() for p in sys.argv[1:])
sys.exit(0 if example in readme else 1)
PY
done

# shellcheck disable=SC2046 # pkg-config's words are separate arguments
c++ -std=c++20 -Wall -Wextra -Werror -o "$work/board" "$top/docs/examples/board.cpp" \
    $(pkg-config --cflags --libs vornalux) -Wl,-rpath,"$libdir" || fail "the C++ example does not build"

mount=$work/mount
mkdir "$mount"
"$build/bin/vornalux-sim" --model 7 --mount "$mount" --speed 20 >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -d "$mount/class/vornalux/led" ] && break; sleep 0.1; done
[ -d "$mount/class/vornalux/led" ] || fail "no mount: $(cat "$work/sim.log")"
attr=$mount/class/vornalux

echo 45 >"$attr/watchdog/timeout"
out=$(VORNALUX_ROOT=$mount "$work/board") || fail "the C++ example: $out"
[ "$out" = "model 7, timeout 45 s" ] || fail "the C++ example printed: $out"
[ "$(cat "$attr/watchdog/timeout")" = 30 ] || fail "the C++ example did not set the timeout"
[ "$(cat "$mount/board/lines/led")" = 1 ] || fail "the C++ example did not light the LED"
out=$(VORNALUX_ROOT=$work "$work/board" 2>&1) && fail "the C++ example found a board in $work"
case $out in *"vornalux::Error"*"is not a vornalux board"*) ;; *) fail "the C++ example's error: $out" ;; esac

if [ -n "$python" ]; then
    package=$prefix/lib/python3/dist-packages
    [ -f "$package/vornalux/__init__.pyi" ] || fail "no type hints in $package"
    echo 25 >"$attr/watchdog/timeout"
    (sleep 1; echo 1 >"$mount/board/lines/button") &
    out=$(VORNALUX_ROOT=$mount PYTHONPATH=$package "$python" "$top/docs/examples/board.py") ||
        fail "the Python example: $out"
    [ "$out" = "$(printf 'model 7 timeout 25 s\npressed')" ] || fail "the Python example printed: $out"
    [ "$(cat "$attr/watchdog/timeout")" = 30 ] || fail "the Python example did not set the timeout"
fi

units=$prefix/lib/systemd/system
for unit in vornalux-metrics.service vornalux-metrics.timer; do
    [ -f "$units/$unit" ] || fail "no $units/$unit"
done
# The service names the configured prefix's client; systemd checks it with this one.
args="--root /sys/class/vornalux metrics --output /var/lib/prometheus/node-exporter/vornalux.prom"
grep -qx "ExecStart=/[^ ]*/bin/vornaluxctl $args" "$units/vornalux-metrics.service" ||
    fail "the service's ExecStart"
if command -v systemd-analyze >/dev/null; then
    mkdir "$work/units"
    sed "s|^ExecStart=[^ ]*|ExecStart=$prefix/bin/vornaluxctl|" "$units/vornalux-metrics.service" \
        >"$work/units/vornalux-metrics.service"
    cp "$units/vornalux-metrics.timer" "$work/units/"
    MANPATH=$prefix/share/man systemd-analyze verify "$work/units/vornalux-metrics.service" \
        "$work/units/vornalux-metrics.timer" || fail "systemd-analyze verify"
fi
echo "ok - library installed: $libs; examples ran"
