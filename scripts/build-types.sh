#!/bin/sh
# Builds the tree in the other build types users pick, with warnings as errors, so that a
# warning only one optimiser level or one compiler gives fails the test command:
#   gcc Release     the whole tree (-O3 meets flow-based warnings -O2 does not); on a
#                   machine of fewer than 8 cores the driver, the simulation and the tools,
#                   as below, which keeps the test command within its time on 2 cores
#                   (BUILD_TYPES_WHOLE_TREE=1 or 0 decides it either way)
#   gcc Debug       the driver, the simulation and the tools
#   clang (default) the driver, the simulation and the tools
# Debug information is line tables only (-g1) in all of them.
# A user's own build reports warnings without failing (VORNALUX_WERROR is off by default).
#   scripts/build-types.sh          all three
#   BUILD_TYPES_DIR=...             where the build folders go (default <repo>/build-types)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=${BUILD_TYPES_DIR:-$top/build-types}
jobs=${JOBS:-$(nproc)}
products="vornalux_driver vornalux_driver_freestanding vxsim_board vornalux_sim_core check_layers"

build() { # name cc cxx type targets...
    name=$1 cc=$2 cxx=$3 type=$4
    shift 4
    start=$(date +%s)
    # Line tables only where a type asks for debug information: the amount of it changes
    # no warning, and full information makes the build much slower.
    CC=$cc CXX=$cxx cmake -S "$top" -B "$out/$name" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
        -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
        -DVORNALUX_WERROR=ON >/dev/null
    # The tools' targets exist only where their dependencies were found.
    targets="$*"
    for t in vornalux-sim vornaluxctl; do
        [ "$targets" = all ] || ! ninja -C "$out/$name" -t query "$t" >/dev/null 2>&1 ||
            targets="$targets $t"
    done
    ninja -C "$out/$name" -j "$jobs" $targets >"$out/$name.log" 2>&1 || {
        cat "$out/$name.log"
        echo "build-types: $name failed" >&2
        exit 1
    }
    echo "build-types: $name built ($(($(date +%s) - start)) s)"
}

mkdir -p "$out"
whole_tree=${BUILD_TYPES_WHOLE_TREE:-$([ "$jobs" -ge 8 ] && echo 1 || echo 0)}
if [ "$whole_tree" = 1 ]; then
    build gcc-release gcc g++ Release all
else
    echo "build-types: fewer than 8 cores: gcc Release builds the driver, the simulation and the tools"
    build gcc-release gcc g++ Release $products
fi
build gcc-debug gcc g++ Debug $products
build clang-default clang clang++ "" $products
