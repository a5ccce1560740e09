# A Debian bookworm root that holds nothing but the base system, build-essential, dpkg-dev
# and the Build-Depends of one debian/control, as a fresh build machine has them: a package
# built there builds anywhere its Build-Depends are installed (sourced by sh and bash; needs
# root, and scripts/lib/in_root.sh sourced first).
#
# Kept in a cache (FRESH_ROOT_CACHE): the base root is made once with debootstrap; the root
# with the build dependencies is made from a copy of it again whenever the Build-Depends
# change, and once a week, so that it follows the suite's updates as a builder's would.

fresh_root_suite=bookworm
fresh_root_mirror=http://deb.debian.org/debian
fresh_root_cache=${FRESH_ROOT_CACHE:-/var/cache/vornalux-packages}
fresh_root=$fresh_root_cache/root

fresh_root_log() { echo "packages: $*" >&2; }

# Runs a command in a root with the host's resolver, /dev and a clean environment.
in_fresh_root() { # root command...
    local r=$1
    shift
    cp /etc/resolv.conf "$r/etc/resolv.conf" 2>/dev/null || true
    in_root "$r" /dev /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@" </dev/null
}

# The base root: debootstrap's minimal system with build-essential, dpkg-dev and the user
# "builder", who builds (the packages need no root to build: Rules-Requires-Root: no).
fresh_root_base() {
    local base=$fresh_root_cache/base tmp=$fresh_root_cache/base.tmp
    [ ! -f "$base/.vxp-base-1" ] || return 0
    fresh_root_log "making the build root's base (debootstrap $fresh_root_suite)"
    rm -rf --one-file-system "$tmp" "$base"
    debootstrap --variant=minbase "$fresh_root_suite" "$tmp" "$fresh_root_mirror" \
        >"$fresh_root_cache/debootstrap.log" 2>&1 ||
        { tail -n 20 "$fresh_root_cache/debootstrap.log" >&2; fresh_root_log "debootstrap failed"; return 1; }
    cat >"$tmp/etc/apt/sources.list" <<SOURCES
deb $fresh_root_mirror $fresh_root_suite main
deb $fresh_root_mirror $fresh_root_suite-updates main
deb http://security.debian.org/debian-security $fresh_root_suite-security main
SOURCES
    in_fresh_root "$tmp" sh -ec 'apt-get update -qq
        apt-get install -y -qq --no-install-recommends build-essential dpkg-dev >/dev/null
        apt-get clean
        useradd --create-home --home-dir /home/builder builder' \
        >"$fresh_root_cache/base.log" 2>&1 ||
        { tail -n 20 "$fresh_root_cache/base.log" >&2; fresh_root_log "the base's packages failed"; return 1; }
    touch "$tmp/.vxp-base-1"
    mv "$tmp" "$base"
}

# What apt reads of a debian/control to install the build dependencies: the source
# paragraph's Build-Depends and Build-Conflicts fields.
build_relations() { # debian/control
    awk 'NF == 0 { exit } /^[^ \t]/ { keep = /^Build-(Depends|Conflicts)/ } keep' "$1"
}

# Whether $fresh_root holds the build relations given, over the current base, made less
# than a week ago.
fresh_root_holds() { # build-relations
    local stamp=$fresh_root/.build-relations
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$1" ] &&
        [ "$stamp" -nt "$fresh_root_cache/base/.vxp-base-1" ] && [ -z "$(find "$stamp" -mtime +6)" ]
}

# Makes $fresh_root hold the base and the build dependencies of a debian/control (apt-get
# build-dep on a folder holding just that file), unless it holds them already. The packages
# apt downloaded are kept in the cache for the next one (what can no longer be downloaded is
# dropped: apt-get autoclean).
fresh_root_for() { # debian/control
    local control=$1 tmp=$fresh_root_cache/root.tmp wanted deb
    wanted=$(build_relations "$control")
    ! fresh_root_holds "$wanted" || return 0
    fresh_root_base || return 1
    fresh_root_log "installing the Build-Depends in a copy of the build root's base"
    rm -rf --one-file-system "$tmp" "$fresh_root"
    cp -a --reflink=auto "$fresh_root_cache/base" "$tmp"
    mkdir -p "$tmp/var/tmp/control/debian" "$fresh_root_cache/archives"
    cp "$control" "$tmp/var/tmp/control/debian/control"
    for deb in "$fresh_root_cache"/archives/*.deb; do
        [ ! -f "$deb" ] || ln "$deb" "$tmp/var/cache/apt/archives/"
    done
    in_fresh_root "$tmp" sh -ec 'apt-get update -qq
        apt-get build-dep -y -qq --no-install-recommends /var/tmp/control >/dev/null
        apt-get autoclean -qq' >"$fresh_root_cache/build-depends.log" 2>&1 ||
        { tail -n 20 "$fresh_root_cache/build-depends.log" >&2
          fresh_root_log "apt-get build-dep failed in the build root"; return 1; }
    rm -rf "$tmp/var/tmp/control" "$fresh_root_cache/archives"
    mv "$tmp/var/cache/apt/archives" "$fresh_root_cache/archives"
    mkdir -p "$tmp/var/cache/apt/archives/partial"
    printf '%s\n' "$wanted" >"$tmp/.build-relations"
    mv "$tmp" "$fresh_root"
}

# Runs dpkg-buildpackage as the user builder in $fresh_root on a source folder of it (a
# path inside the root); the packages are written beside it, in a folder builder owns.
fresh_root_build() { # folder-in-root jobs
    in_fresh_root "$fresh_root" chown -R builder:builder "$(dirname "$1")"
    in_fresh_root "$fresh_root" setpriv --reuid=builder --regid=builder --init-groups \
        env HOME=/home/builder sh -c 'cd "$1" && dpkg-buildpackage -b -us -uc -j"$2"' sh "$1" "$2"
}
