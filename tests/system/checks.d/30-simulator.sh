# The simulated board from its package, as a user tries scripts without the hardware: mounted
# by a user with FUSE, read with vornaluxctl, unmounted by Ctrl-C.
sim=/tmp/vxs-sim
as_user alice mkdir -p "$sim"
as_user alice vornalux-sim --model 7 --mount "$sim" >/tmp/vxs-sim.log 2>&1 &
simpid=$!
waited=0
while [ ! -d "$sim/class/vornalux" ] && [ $waited -lt 120 ] && kill -0 $simpid 2>/dev/null; do
    sleep 1
    waited=$((waited + 1))
done
check "a user mounts the simulated board" test -d "$sim/class/vornalux" || sed 's/^/  /' /tmp/vxs-sim.log
check "vornaluxctl reads the simulated board" as_user alice timeout 120 vornaluxctl --root "$sim" info
kill -INT $simpid 2>/dev/null
wait $simpid
check "Ctrl-C unmounts it" sh -c "! mountpoint -q $sim"
