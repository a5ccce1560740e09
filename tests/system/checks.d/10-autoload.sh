# The board's device appears (the test board module, loaded at boot), and udev loads the
# module through its alias: nothing in the system names vornalux to load.
board=/sys/bus/platform/devices/vornalux
modalias=$(sed -n 's/^MODALIAS=//p' "$board/uevent" 2>/dev/null)
check "the board device announces its alias" equals "$modalias" "platform:vornalux"
check "the module carries that alias" sh -c "modinfo -F alias vornalux | grep -qxF '$modalias'"
# The board's alias on its own finds the module in the system's index (udev's lookup): the
# secure element's alias would load it too, and must not be what made the board work.
check "the system's alias index resolves it to the module" equals \
    "$(modprobe --resolve-alias "$modalias" 2>/dev/null)" vornalux
check "udev loaded the module" grep -q '^vornalux ' /proc/modules
check "nothing asks for it by name" sh -c \
    '! grep -rqsw vornalux /etc/modules /etc/modules-load.d /usr/lib/modules-load.d /run/modules-load.d'
check "the board is bound to it" equals "$(basename "$(readlink "$board/driver")")" vornalux
# (compressed where the kernel's own modules are)
check "the loaded module is the one DKMS built for this kernel" equals \
    "$(modinfo -n vornalux | sed 's/\.ko\..*/.ko/')" "/lib/modules/$(uname -r)/updates/dkms/vornalux.ko"
check "probe finished" sh -c 'journalctl -k -b | grep -q "vornalux: ready"'
