# apt-get for the project's scripts (sourced by sh and bash). Two test runs on one machine
# (two checkouts, or a developer's run beside CI) may both find a package missing: one lock
# of the project's own serialises their apt-get calls, and dpkg's own lock is waited for
# rather than failed on, should anything else hold it.
apt_lock=/var/cache/vornalux-apt.lock
apt_sudo=""
[ "$(id -u)" -ne 0 ] && apt_sudo=sudo

apt_get() {
    DEBIAN_FRONTEND=noninteractive $apt_sudo flock "$apt_lock" \
        apt-get -o DPkg::Lock::Timeout=600 "$@"
}

# The packages of the list that are not installed, on one line (nothing when all are).
missing_packages() { # package...
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            printf ' %s' "$p"
    done
}
