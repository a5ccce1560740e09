# Runs a command chrooted into another Debian root (a release's build root, the whole-system
# test's root), with /proc and the given host folders mounted at their own paths inside it
# (with whatever is mounted below them), in a mount namespace of its own so that the mounts
# exist only for the command (sourced by sh and bash).
#
# Where the caller's / is not a mount point (the caller itself runs chrooted, as on a build
# machine that is a chroot), the namespace cannot make its mounts private: they would also
# appear outside, so they are taken down again when the command ends.
in_root() { # root "host folders to bind" command...
    local r=$1 binds=$2 propagation=private
    shift 2
    mountpoint -q / || propagation=unchanged
    VXK_BIND="$binds" VXK_PROPAGATION=$propagation unshare -m --propagation "$propagation" sh -c '
        r=$0
        for d in $VXK_BIND; do mkdir -p "$r$d" && mount --rbind "$d" "$r$d" || exit 1; done
        mount -t proc proc "$r/proc" || exit 1
        [ "$VXK_PROPAGATION" = unchanged ] || exec chroot "$r" "$@"
        status=0
        chroot "$r" "$@" || status=$?
        umount -l "$r/proc"
        undo=""
        for d in $VXK_BIND; do undo="$d $undo"; done # a later folder may lie inside an earlier
        for d in $undo; do umount -l "$r$d"; done
        exit $status' "$r" "$@"
}
