#!/usr/bin/env python3
"""vornalux-mqtt against Debian's mosquitto on a free loopback port, with a password file and
an ACL: two bridges, for two mounted simulators (no model has both a LED and a relay), on one
broker; mosquitto_sub and mosquitto_pub are the other side. Home Assistant's discovery configs appear; commands switch the board's files
and bad ones are refused on the error topic with nothing written; a client without rights
cannot switch the relay; the board's changes reach their state topics; a broker restarted
mid-run gets the state and discovery again; the last will says "offline"; a bridge started
during a firmware install publishes the MCU's values once it ends; over TLS the bridge
connects only to a broker whose certificate its CA file vouches for.

usage: bridge_test.py PATH/TO/vornalux-sim PATH/TO/vornalux-mqtt
Exit status 77 (skipped) without /dev/fuse.
"""
import errno
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_files import WAIT_S, wait_for  # noqa: E402

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
PASSWORDS = {"bridge": "bridge-secret", "ha": "ha-secret", "guest": "guest-secret"}
# The bridge may use its own topics; Home Assistant (ha) all; guest only reads.
ACL = """user bridge
topic readwrite vornalux/#
topic readwrite homeassistant/#
user ha
topic readwrite #
user guest
topic read #
"""
COMMON = {"number": ["watchdog_timeout"], "binary_sensor": ["watchdog_expired"],
          "sensor": ["fw_version"]}
# Model 7: a LED and a button; model 8: a relay. Neither has a UPS.
ENTITIES = {7: {**COMMON, "light": ["led"], "binary_sensor": ["button", "watchdog_expired"]},
            8: {**COMMON, "switch": ["relay"]}}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sim:
    def __init__(self, sim, work, model, serial):
        self.model = model
        self.mount = os.path.join(work, "board%d" % model)
        os.mkdir(self.mount)
        self.proc = subprocess.Popen([sim, "--model", str(model), "--mount", self.mount,
                                      "--speed", "20", "--atecc-serial", serial],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        wait_for(lambda: self.proc.poll() is not None or
                 os.path.isdir(os.path.join(self.mount, "class/vornalux/mcu")), "the mount")
        assert self.proc.poll() is None, self.proc.stdout.read()
        self.serial = self.read("sec_elem/serial_num").replace(" ", "")
        self.node, self.prefix = "vornalux_" + self.serial, "vornalux/" + self.serial

    def read(self, name):
        with open(os.path.join(self.mount, "class/vornalux", name)) as f:
            return f.read().strip()

    def line(self, name, level):
        with open(os.path.join(self.mount, "board/lines", name), "w") as f:
            f.write(level)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=WAIT_S)


class Authority:
    """A certificate authority made by openssl, and, when it signs for the broker, the
    broker's key and certificate for 127.0.0.1."""

    def __init__(self, work, name, signs_broker):
        self.ca = os.path.join(work, name + "-ca.crt")
        key = os.path.join(work, name + "-ca.key")
        self._openssl("req", "-x509", "-keyout", key, "-out", self.ca, "-subj", "/CN=" + name)
        if not signs_broker:
            return
        self.key, self.cert = (os.path.join(work, "broker." + ext) for ext in ("key", "crt"))
        request = os.path.join(work, "broker.csr")
        self._openssl("req", "-keyout", self.key, "-out", request, "-subj", "/CN=127.0.0.1")
        extensions = os.path.join(work, "broker.ext")
        with open(extensions, "w") as f:
            f.write("subjectAltName = IP:127.0.0.1\n")
        subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", key,
                        "-CAcreateserial", "-days", "2", "-out", self.cert, "-extfile",
                        extensions], check=True, capture_output=True)

    @staticmethod
    def _openssl(command, *args):
        subprocess.run(["openssl", command, "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", *args] +
                       (["-days", "2"] if "-x509" in args else []), check=True,
                       capture_output=True)


class Broker:
    """mosquitto with a password file and an ACL, without persistence: a restart loses every
    retained message. A second listener speaks TLS with a certificate the authority signed."""

    def __init__(self, work):
        self.port, self.tls_port = free_port(), free_port()
        self.authority = Authority(work, "broker", True)
        self.conf = os.path.join(work, "mosquitto.conf")
        passwords, acl = os.path.join(work, "passwords"), os.path.join(work, "acl")
        for user, password in PASSWORDS.items():
            subprocess.run(["mosquitto_passwd", "-b"] + (["-c"] if user == "bridge" else []) +
                           [passwords, user, password], check=True, capture_output=True)
        with open(acl, "w") as f:
            f.write(ACL)
        with open(self.conf, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous false\npersistence false\n"
                    "password_file %s\nacl_file %s\n" % (self.port, passwords, acl))
            f.write("listener %d 127.0.0.1\ncertfile %s\nkeyfile %s\n" %
                    (self.tls_port, self.authority.cert, self.authority.key))
        # Started as root, mosquitto runs as its own user, which must read these files.
        for path in (work, passwords, acl, self.conf, self.authority.key):
            os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
        self.start()

    def start(self):
        self.proc = subprocess.Popen(["mosquitto", "-c", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        def listening():
            assert self.proc.poll() is None, self.proc.stderr.read()
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0
        wait_for(listening, "the broker")

    def kill(self):
        self.proc.kill()
        self.proc.wait(timeout=WAIT_S)

    def client(self, user):
        return ["-h", "127.0.0.1", "-p", str(self.port), "-u", user, "-P", PASSWORDS[user]]

    def publish(self, user, topic, payload, *options):
        payload_file = tempfile.NamedTemporaryFile()
        payload_file.write(payload if isinstance(payload, bytes) else payload.encode())
        payload_file.flush()
        out = subprocess.run(["mosquitto_pub", *self.client(user), "-q", "1", "-t", topic,
                              "-f", payload_file.name, *options], capture_output=True, text=True,
                             timeout=WAIT_S)
        assert out.returncode == 0, out


def retained_messages(broker):
    """{topic: payload} of what the broker keeps, as a new subscriber gets it."""
    out = subprocess.run(["mosquitto_sub", *broker.client("ha"), "-t", "#", "--retained-only",
                          "-W", "1", "-F", "%t %p"], capture_output=True, text=True,
                         timeout=WAIT_S)
    return dict((line.split(" ", 1) + [""])[:2] for line in out.stdout.splitlines())


class Recorder:
    """Every message a subscriber of '#' gets, as (retained, topic, payload); retained only
    for what the broker kept before the subscription."""

    def __init__(self, broker):
        self.proc = subprocess.Popen(["stdbuf", "-oL", "mosquitto_sub", *broker.client("ha"),
                                      "-t", "#", "-F", "%r %t %p"],
                                     stdout=subprocess.PIPE, text=True, errors="replace")
        self.messages, self.lock = [], threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            retained, topic, payload = (line.rstrip("\n").split(" ", 2) + [""])[:3]
            with self.lock:
                self.messages.append((retained == "1", topic, payload))

    def last(self, topic):
        """The last message on the topic, or None."""
        with self.lock:
            found = [m for m in self.messages if m[1] == topic]
        return found[-1] if found else None

    def wait_value(self, topic, payload):
        wait_for(lambda: (self.last(topic) or (0, 0, None))[2] == payload,
                 "%s to be %r (it is %r)" % (topic, payload, self.last(topic)))

    def on(self, topic):
        with self.lock:
            return [m for m in self.messages if m[1] == topic]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=WAIT_S)


def configs(recorder, sim):
    """The discovery configs of a board, by object id, once all of them are there (retained)."""
    wanted = {"homeassistant/%s/%s/%s/config" % (component, sim.node, obj): obj
              for component, objects in ENTITIES[sim.model].items() for obj in objects}
    wait_for(lambda: all(recorder.last(topic) for topic in wanted), "the discovery configs")
    return {obj: json.loads(recorder.last(topic)[2]) for topic, obj in wanted.items()}


def kept_by_broker(broker, found, prefix):
    """Every config and state of the board, as the broker keeps them, matches the last
    published."""
    kept = retained_messages(broker)
    for topic, payload in [(prefix + "/availability", "online")] + [
            (c["state_topic"], None) for c in found.values()]:
        assert topic in kept and payload in (None, kept[topic]), (topic, kept.get(topic))
    configs_kept = {json.loads(v)["unique_id"] for k, v in kept.items()
                    if k.startswith("homeassistant/") and prefix.split("/")[1] in k}
    assert configs_kept == {c["unique_id"] for c in found.values()}, configs_kept


def discovery_announces_the_board(broker, recorder, sim):
    node, prefix = sim.node, sim.prefix
    found = configs(recorder, sim)
    assert not [m for m in recorder.messages if "/ups" in m[1]], "a UPS on a board without one"
    assert not [m for m in recorder.messages if m[1].startswith("homeassistant/") and
                node in m[1] and m[1] not in (
                    "homeassistant/%s/%s/%s/config" % (component, node, obj)
                    for component, objects in ENTITIES[sim.model].items() for obj in objects)]
    assert len({c["unique_id"] for c in found.values()}) == len(found)
    for obj, config in found.items():
        assert config["availability_topic"] == prefix + "/availability", config
        assert (config["payload_available"], config["payload_not_available"]) == (
            "online", "offline")
        assert config["device"]["identifiers"] == [node], config
        assert config["device"]["sw_version"] == sim.read("mcu/fw_version")
        assert config["state_topic"].startswith(prefix + "/"), config
        writable = obj in ("led", "relay", "watchdog_timeout")
        assert ("command_topic" in config) == writable, config
        if writable:
            assert config["command_topic"] == config["state_topic"] + "/set"
    for obj in ("led", "relay", "button", "watchdog_expired"):
        if obj in found:
            assert (found[obj]["payload_on"], found[obj]["payload_off"]) == ("1", "0")
    number = found["watchdog_timeout"]
    assert (number["min"], number["max"], number["unit_of_measurement"]) == (1, 99999, "s")
    # Each state topic holds its file's value, retained.
    for config in found.values():
        name = config["state_topic"][len(prefix) + 1:]
        recorder.wait_value(config["state_topic"], sim.read(name))
    recorder.wait_value(prefix + "/availability", "online")
    kept_by_broker(broker, found, prefix)
    return found


def led_command_lights_the_led(broker, recorder, sim, found):
    assert sim.read("led/status") == "0"
    broker.publish("ha", found["led"]["command_topic"], "1")
    wait_for(lambda: sim.read("led/status") == "1", "the LED to light")
    recorder.wait_value(found["led"]["state_topic"], "1")


def button_press_reaches_its_state_topic(recorder, sim, found):
    for level in ("1", "0"):
        sim.line("button", level)
        recorder.wait_value(found["button"]["state_topic"], level)


# (topic under the prefix, payload, mosquitto_pub options): each refused, nothing written.
BAD_COMMANDS = [
    ("relay/status/set", "banana", []),
    ("watchdog/timeout/set", "0", []),  # the driver would take it; the library's range not
    ("watchdog/timeout/set", "100000", []),
    ("watchdog/timeout/set", "0" * 60 + "45", []),
    ("relay/status/set", b"1\x00\xff", []),
    ("relay/status/set", "1" + " " * 40, []),
    ("buzzer/status/set", "1", []),  # writable by the driver, not by the bridge
    ("power/down_enabled/set", "1", []),
    ("mcu/fw_install/set", ":00000001FF", []),
    ("sec_elem/serial_num/set", "1", []),
    ("../relay/status/set", "1", []),
    ("led/../relay/status/set", "1", []),
    ("relay/status/extra/set", "1", []),
    ("relay/set", "1", []),
]


def bad_commands_are_refused(broker, recorder, sim):
    prefix = sim.prefix
    before = {name: sim.read(name) for name in ("relay/status", "watchdog/timeout",
                                                "buzzer/status")}
    for topic, payload, options in BAD_COMMANDS:
        topic = prefix + "/" + topic
        count = len(recorder.on(prefix + "/error"))
        broker.publish("ha", topic, payload, *options)
        wait_for(lambda: len(recorder.on(prefix + "/error")) > count, "a refusal of " + topic)
        refusal = json.loads(recorder.on(prefix + "/error")[-1][2])
        assert refusal["topic"] == topic and "nothing was written" in refusal["error"], refusal
    time.sleep(0.5)  # a wrong write would have reached the files by now
    assert {name: sim.read(name) for name in before} == before


def only_allowed_clients_switch_the_relay(broker, recorder, sim, found):
    prefix = sim.prefix
    command = found["relay"]["command_topic"]
    broker.publish("guest", command, "1")
    # ha's next message is taken after guest's, so its refusal shows guest's went nowhere.
    count = len(recorder.on(prefix + "/error"))
    broker.publish("ha", command, "banana")
    wait_for(lambda: len(recorder.on(prefix + "/error")) > count, "the refusal")
    assert sim.read("relay/status") == "0"
    assert {m[2] for m in recorder.on(found["relay"]["state_topic"])} == {"0"}
    broker.publish("ha", command, "1")
    wait_for(lambda: sim.read("relay/status") == "1", "the relay to switch")
    recorder.wait_value(found["relay"]["state_topic"], "1")


def restarted_broker_gets_everything_again(broker, lamp, relay):
    broker.kill()
    lamp.line("button", "1")  # a change while the broker is away
    broker.start()
    recorder = Recorder(broker)
    try:
        for sim, values in ((lamp, (("led", "1"), ("button", "1"))), (relay, (("relay", "1"),))):
            found = configs(recorder, sim)
            for obj, value in values:
                recorder.wait_value(found[obj]["state_topic"], value)
            recorder.wait_value(sim.prefix + "/availability", "online")
            kept_by_broker(broker, found, sim.prefix)
    finally:
        recorder.stop()
    lamp.line("button", "0")


def last_will_says_offline(broker, bridge, prefix):
    recorder = Recorder(broker)
    try:
        recorder.wait_value(prefix + "/availability", "online")
        bridge.send_signal(signal.SIGKILL)
        bridge.wait(timeout=WAIT_S)
        recorder.wait_value(prefix + "/availability", "offline")
    finally:
        recorder.stop()


def retained_command_is_not_replayed(broker, lamp, start):
    """A retained command, left while the bridge was away, reaches it at its subscription: it
    would otherwise run again at every reconnect."""
    command = lamp.prefix + "/led/status/set"
    broker.publish("ha", command, "0", "-r")
    recorder = Recorder(broker)
    bridge = start()
    try:
        wait_for(lambda: recorder.on(lamp.prefix + "/error"), "the refusal")
        refusal = json.loads(recorder.on(lamp.prefix + "/error")[-1][2])
        assert refusal["topic"] == command and "retained" in refusal["error"], refusal
        recorder.wait_value(lamp.prefix + "/availability", "online")
        assert lamp.read("led/status") == "1"
    finally:
        bridge.terminate()
        bridge.wait(timeout=WAIT_S)
        recorder.stop()


def tls_needs_the_brokers_authority(broker, lamp, start, work):
    """On the broker's TLS listener a bridge given the authority that signed the broker's
    certificate connects and publishes; one given another authority never connects and says
    why."""
    trusted_prefix, stranger_prefix = lamp.prefix + "/tls", lamp.prefix + "/stranger"
    stranger_log = os.path.join(work, "stranger.log")
    recorder = Recorder(broker)
    bridges = []
    try:
        for prefix, authority, log in ((trusted_prefix, broker.authority, None),
                                       (stranger_prefix, Authority(work, "stranger", False),
                                        stranger_log)):
            bridges.append(start(["--broker", "127.0.0.1:%d" % broker.tls_port, "--cafile",
                                  authority.ca, "--prefix", prefix,
                                  "--discovery-prefix", "homeassistant/tls"], log))
        recorder.wait_value(trusted_prefix + "/availability", "online")
        recorder.wait_value(trusted_prefix + "/led/status", lamp.read("led/status"))
        wait_for(lambda: "no connection" in open(stranger_log).read(), "the stranger's refusal")
        assert bridges[1].poll() is None, "the bridge gave up instead of trying again"
        assert not [m for m in recorder.messages if m[1].startswith(stranger_prefix)]
    finally:
        for bridge in bridges:
            bridge.terminate()
            bridge.wait(timeout=WAIT_S)
        recorder.stop()


def firmware_file(work, model, end):
    """An Intel HEX image for the model, written by srec_cat: random bytes over [0, end) with
    the model tag at the address the board's facts name."""
    facts = open(os.path.join(TOP, "sim/board_facts/firmware_image.h")).read()
    tag = int(re.search(r"FIRMWARE_MODEL_TAG_ADDRESS = (0x[0-9A-Fa-f]+|\d+),", facts)[1], 0)
    path = os.path.join(work, "fw%d.hex" % model)
    subprocess.run(["srec_cat", "-generate", str(tag), str(tag + 1), "-constant", str(model),
                    "-random-fill", "0", str(end), "-o", path, "-intel"], check=True)
    return path


def busy_values_come_once_free(broker, lamp, found, start, client, work):
    """While a firmware install holds the MCU, the driver answers its files with EBUSY: a
    bridge started then, and one whose broker comes back then, stays up and publishes their
    values once the install has ended."""
    topic = found["fw_version"]["state_topic"]
    image = firmware_file(work, 7, 4096)

    def busy():
        try:
            lamp.read("mcu/fw_version")
            return False
        except OSError as error:
            return error.errno == errno.EBUSY

    def during_install(event):
        broker.publish("ha", topic, "", "-r")  # the broker forgets the value it kept
        install = subprocess.Popen([client, "--root", os.path.join(lamp.mount, "class/vornalux"),
                                    "fw", "install", image],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            wait_for(busy, "the install to hold the MCU")
            event()
            time.sleep(1.5)  # the bridge meets the busy MCU
            assert busy(), "the install ended before the bridge's reads"
            assert install.wait(timeout=120) == 0, install.stderr.read()
        finally:
            if install.poll() is None:
                install.kill()

    bridges = []
    during_install(lambda: bridges.append(start()))
    recorder = Recorder(broker)
    try:
        recorder.wait_value(lamp.prefix + "/availability", "online")
        recorder.wait_value(topic, lamp.read("mcu/fw_version"))
        during_install(lambda: (broker.kill(), broker.start()))
        assert bridges[0].poll() is None, "the bridge ended on the busy MCU"
        recorder.stop()
        recorder = Recorder(broker)
        recorder.wait_value(topic, lamp.read("mcu/fw_version"))
        assert bridges[0].poll() is None, "the bridge ended on the busy MCU"
    finally:
        for bridge in bridges:
            bridge.terminate()
            bridge.wait(timeout=WAIT_S)
        recorder.stop()


def start_bridge(path, broker, sim, work, options=None, log=None):
    """The bridge for the simulator, on the broker's plain listener unless the options name
    another; its messages into the log file if one is given."""
    password_file = os.path.join(work, "password")
    with open(password_file, "w") as f:
        f.write(PASSWORDS["bridge"] + "\n")
    options = options or ["--broker", "127.0.0.1:%d" % broker.port]
    return subprocess.Popen([path, *options, "--root", sim.mount, "--user", "bridge",
                             "--password-file", password_file],
                            stderr=open(log, "w") if log else None)


def main():
    sim_path, bridge_path = sys.argv[1:3]
    if not os.path.exists("/dev/fuse"):
        print("no /dev/fuse: skipped")
        return 77
    with tempfile.TemporaryDirectory(prefix="vornalux-mqtt-") as work:
        lamp = Sim(sim_path, work, 7, "0123" + "11" * 7)
        relay = Sim(sim_path, work, 8, "0123" + "22" * 7)
        broker = Broker(work)
        bridges = [start_bridge(bridge_path, broker, sim, work) for sim in (lamp, relay)]
        recorder = Recorder(broker)
        try:
            lamp_found = discovery_announces_the_board(broker, recorder, lamp)
            relay_found = discovery_announces_the_board(broker, recorder, relay)
            led_command_lights_the_led(broker, recorder, lamp, lamp_found)
            button_press_reaches_its_state_topic(recorder, lamp, lamp_found)
            bad_commands_are_refused(broker, recorder, relay)
            only_allowed_clients_switch_the_relay(broker, recorder, relay, relay_found)
            restarted_broker_gets_everything_again(broker, lamp, relay)
            last_will_says_offline(broker, bridges[0], lamp.prefix)
            retained_command_is_not_replayed(
                broker, lamp, lambda: start_bridge(bridge_path, broker, lamp, work))
            busy_values_come_once_free(
                broker, lamp, lamp_found, lambda: start_bridge(bridge_path, broker, lamp, work),
                os.path.join(os.path.dirname(bridge_path), "vornaluxctl"), work)
            tls_needs_the_brokers_authority(
                broker, lamp,
                lambda options, log: start_bridge(bridge_path, broker, lamp, work, options, log),
                work)
        finally:
            recorder.stop()
            for bridge in bridges:
                if bridge.poll() is None:
                    bridge.terminate()
                    bridge.wait(timeout=WAIT_S)
            broker.kill()
            lamp.stop()
            relay.stop()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
