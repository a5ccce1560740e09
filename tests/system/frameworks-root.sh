#!/bin/sh
# Prepares a test system's root for the framework checks (checks.d/90-frameworks.sh), as a
# user of the board would configure it: systemd supervised by the board's watchdog.
# Usage: frameworks-root.sh ROOT   (run on the host, before the root is booted)
# The root also needs the package dbus: logind, which handles the power key, runs only with
# the system bus.
set -eu
root=$1
mkdir -p "$root/etc/systemd/system.conf.d"
# The board's watchdog is the only one of the test machine, so /dev/watchdog0 (systemd's
# default device); it appears only when udev has loaded the module, after systemd started.
cat >"$root/etc/systemd/system.conf.d/60-vornalux-watchdog.conf" <<'CONF'
[Manager]
RuntimeWatchdogSec=10s
WatchdogDevice=/dev/watchdog0
CONF
