# The simulated board from its package, as a user tries scripts without the hardware: mounted
# by a user with FUSE, read with vornaluxctl, unmounted when it is told to stop. (Only its
# user sees into the mount; a background job ignores SIGINT, so it is stopped with SIGTERM.)
sim=/tmp/vxs-sim
as_user alice mkdir -p "$sim"
as_user alice vornalux-sim --model 7 --mount "$sim" >/tmp/vxs-sim.log 2>&1 &
simpid=$!
waited=0
while ! as_user alice test -d "$sim/class/vornalux" && [ $waited -lt 120 ] &&
    kill -0 $simpid 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
done
check "a user mounts the simulated board" as_user alice test -d "$sim/class/vornalux" ||
    sed 's/^/  /' /tmp/vxs-sim.log
check "vornaluxctl reads the simulated board" as_user alice timeout 120 vornaluxctl --root "$sim" info
kill -TERM $simpid 2>/dev/null
waited=0
while kill -0 $simpid 2>/dev/null && [ $waited -lt 60 ]; do
    sleep 1
    waited=$((waited + 1))
done
check "it stops on SIGTERM and unmounts" sh -c "! kill -0 $simpid 2>/dev/null && ! mountpoint -q $sim"
kill -KILL $simpid 2>/dev/null
fusermount3 -u "$sim" 2>/dev/null
