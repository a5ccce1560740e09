# vornalux-mqtt's service on Debian's mosquitto as packaged (local clients, no user): the
# bridge, a dynamic user in the group vornalux, announces the board to Home Assistant,
# follows the watchdog-expired input through the poll of the driver's debounced file, writes
# the watchdog timeout it is sent, and says it is offline when stopped. The board is model 1
# here: watchdog-expired line 12 (the test board's), no LED or relay.
mq_retained() { # TOPIC: its retained payload
    mosquitto_sub -h localhost -t "$1" -C 1 -W 2 --retained-only 2>/dev/null
}
mq_is() { [ "$(mq_retained "$1")" = "$2" ]; }

check "the broker runs" within 30 systemctl -q is-active mosquitto
check "the bridge's service starts, on the local broker without configuration" \
    systemctl start vornalux-mqtt
mq_online=$(mosquitto_sub -h localhost -t 'vornalux/+/availability' -C 1 -W 30 -F '%t %p')
check "the bridge says it is online" equals "${mq_online#* }" online ||
    info "the bridge and the broker: $(journalctl -b -u vornalux-mqtt -u mosquitto -o cat |
        tail -n 8 | tr '\n' ';')"
mq_prefix=${mq_online%/availability *}
mq_configs=$(mosquitto_sub -h localhost -t 'homeassistant/#' -W 3 --retained-only -F '%t' \
    2>/dev/null | tr '\n' ' ')
mq_announced() { echo "$mq_configs" | grep -q "homeassistant/$1/[^ ]*/$2/config"; }
check "it announces the watchdog timeout to Home Assistant" mq_announced number watchdog_timeout
check "and the firmware version" mq_announced sensor fw_version
check "it publishes the MCU's firmware version" \
    within 10 mq_is "$mq_prefix/mcu/fw_version" "$(cat $VX/mcu/fw_version)"

echo 1 >$TB/gp12
check "the watchdog-expired input reaches its topic" within 10 mq_is "$mq_prefix/watchdog/expired" 1
echo 0 >$TB/gp12
check "and its fall" within 10 mq_is "$mq_prefix/watchdog/expired" 0

mq_timeout=$(cat $VX/watchdog/timeout)
mosquitto_pub -h localhost -t "$mq_prefix/watchdog/timeout/set" -m 42
check "a timeout sent to the bridge reaches the MCU" within 10 grep -qx 'setting WH 00042' $TB/mcu_state
echo "$mq_timeout" >$VX/watchdog/timeout

systemctl stop vornalux-mqtt
check "stopped, the bridge says it is offline" mq_is "$mq_prefix/availability" offline
info "the bridge's topics: $mq_prefix/#; discovery: $mq_configs"
