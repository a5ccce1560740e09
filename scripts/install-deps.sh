#!/bin/sh
# Installs the Debian packages the named set needs, only those that are missing.
#   install-deps.sh build   compilers, build system, test frameworks
#   install-deps.sh test    build + the independent oracles and FUSE used by the tests
set -eu
build="g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev pkg-config python3 libfuse3-dev fuse3 libcli11-dev libmosquitto-dev python3-dev python3-pybind11"
test="$build clang dt-schema device-tree-compiler sigrok-cli libsigrokdecode4 srecord python3-crcmod valgrind tmux man-db bash-completion python3-matplotlib python3-pytest prometheus prometheus-node-exporter mosquitto mosquitto-clients openssl"
# Node and npm for the Node-RED nodes' tests: Debian's, unless a Node is installed otherwise
# (NodeSource's nodejs brings its own npm and conflicts with Debian's npm package).
command -v node >/dev/null && command -v npm >/dev/null || test="$test nodejs npm"
case "${1:-test}" in
    build) wanted=$build ;;
    test) wanted=$test ;;
    *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac
. "$(dirname "$0")/lib/apt.sh"
missing=$(missing_packages $wanted)
[ -z "$missing" ] && exit 0
echo "installing:$missing"
apt_get update -qq
apt_get install -y -qq $missing >/dev/null
