#!/usr/bin/env python3
"""vornaluxctl metrics against simulated boards: Prometheus's own promtool accepts the text,
the real node_exporter serves the file --output writes (on a free loopback port, its
textfile collector alone), and the values follow what the board does.

usage: metrics_test.py PATH/TO/vornalux-sim PATH/TO/vornaluxctl
Exit status 77 (skipped) without /dev/fuse.
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_files import WAIT_S, wait_for  # noqa: E402


class Sim:
    def __init__(self, sim, ctl, *options):
        self.ctl_path = ctl
        self.mount = tempfile.mkdtemp(prefix="vornalux-metrics-")
        self.proc = subprocess.Popen([sim, "--model", "7", "--mount", self.mount, "--speed", "20",
                                      *options], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        wait_for(lambda: self.proc.poll() is not None or
                 os.path.isdir(os.path.join(self.mount, "class/vornalux/button")), "the mount")
        assert self.proc.poll() is None, self.proc.stdout.read()

    def ctl(self, *args):
        return subprocess.run([self.ctl_path, "--root", self.mount, *args], capture_output=True,
                              text=True, timeout=WAIT_S)

    def line(self, name, text):
        with open(os.path.join(self.mount, "board/lines", name), "w") as f:
            f.write(text)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=WAIT_S)
        os.rmdir(self.mount)


def samples(text):
    """{'name{labels}': 'value'} of the sample lines, the labels in the order node_exporter
    gives them (sorted)."""
    def key(sample):
        name, _, labels = sample.partition("{")
        if not labels:
            return name
        pairs = re.findall(r'([a-z_]+="(?:[^"\\]|\\.)*")', labels)
        return name + "{" + ",".join(sorted(pairs)) + "}"
    return {key(k): v for k, v in (line.rsplit(" ", 1) for line in text.splitlines()
                                   if not line.startswith("#"))}


def promtool_accepts(text):
    out = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True,
                         text=True)
    assert out.returncode == 0 and out.stdout + out.stderr == "", out


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def serve(textfile):
    """What the real node_exporter serves of the directory: its textfile collector alone,
    on a free loopback port; it must have read the files without an error."""
    port = free_port()
    exporter = subprocess.Popen(
        ["prometheus-node-exporter", "--web.listen-address=127.0.0.1:%d" % port,
         "--collector.disable-defaults", "--collector.textfile",
         "--collector.textfile.directory=" + textfile],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        def scrape():
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=5) as r:
                    return r.read().decode()
            except OSError:
                assert exporter.poll() is None, exporter.stderr.read()
                return None
        text = wait_for(scrape, "node_exporter")
    finally:
        exporter.terminate()
        exporter.wait(timeout=WAIT_S)
    assert samples(text).get("node_textfile_scrape_error") == "0", text
    return text


def values_follow_the_board(sim):
    out = sim.ctl("metrics")
    assert out.returncode == 0 and out.stderr == "", out
    promtool_accepts(out.stdout)
    before = samples(out.stdout)
    info = [key for key in before if key.startswith("vornalux_info{")]
    model = sim.ctl("get", "mcu/fw_version").stdout.strip()
    assert info == ['vornalux_info{fw_version="%s",model="7",serial_num="%s"}' % (
        model, sim.ctl("get", "sec_elem/serial_num").stdout.strip())], info
    assert before['vornalux_line{file="led/status"}'] == "0"
    assert before["vornalux_button_presses_total"] == "0"
    assert sim.ctl("set", "watchdog/timeout", "45").returncode == 0
    assert sim.ctl("on", "led").returncode == 0
    sim.line("button", "1")
    time.sleep(0.3)
    sim.line("button", "0")
    time.sleep(0.3)
    after = samples(sim.ctl("metrics").stdout)
    assert after["vornalux_watchdog_timeout_seconds"] == "45"
    assert after['vornalux_line{file="led/status"}'] == "1"
    assert after["vornalux_button_presses_total"] == "1"


def node_exporter_serves_the_file(sim, work):
    target = os.path.join(work, "vornalux.prom")
    with open(target, "w") as f:
        f.write("stale\n")
    out = sim.ctl("metrics", "--output", target)
    assert out.returncode == 0 and out.stdout == "", out
    assert os.listdir(work) == ["vornalux.prom"], os.listdir(work)
    served = samples(serve(work))
    with open(target) as f:
        written = samples(f.read())
    got = {k: v for k, v in served.items() if k.startswith("vornalux_")}
    assert got == written, (got, written)


# Label values as odd as a file can hold, in a tree laid out as the driver's: node_exporter's
# own parser must read back exactly what the files say.
ODD = {"mcu/fw_version": 'say "hi" a\\b', "sec_elem/serial_num": "line\\nnot a line end"}


def odd_labels_are_escaped(ctl, work):
    root = os.path.join(work, "odd")
    for name, value in {**ODD, "led/status": "0"}.items():
        os.makedirs(os.path.dirname(os.path.join(root, "class/vornalux", name)), exist_ok=True)
        with open(os.path.join(root, "class/vornalux", name), "w") as f:
            f.write(value + "\n")
    os.makedirs(os.path.join(root, "module/vornalux/parameters"))
    with open(os.path.join(root, "module/vornalux/parameters/model_num"), "w") as f:
        f.write("7\n")
    textfile = os.path.join(work, "textfile")
    os.mkdir(textfile)
    out = subprocess.run([ctl, "--root", root, "metrics", "--output",
                          os.path.join(textfile, "vornalux.prom")], capture_output=True, text=True)
    assert out.returncode == 0, out
    with open(os.path.join(textfile, "vornalux.prom")) as f:
        promtool_accepts(f.read())
    served = serve(textfile)
    info = [line for line in served.splitlines() if line.startswith("vornalux_info{")]
    # The exposition format's escapes, undone as a reader of it does.
    unescaped = lambda v: re.sub(r"\\(.)", lambda m: "\n" if m.group(1) == "n" else m.group(1), v)
    labels = {k: unescaped(v) for k, v in re.findall(r'([a-z_]+)="((?:[^"\\]|\\.)*)"', info[0])}
    assert labels == {"model": "7", "fw_version": ODD["mcu/fw_version"],
                      "serial_num": ODD["sec_elem/serial_num"]}, info


def a_board_without_mcu_gives_what_it_can(sim):
    out = sim.ctl("metrics")
    assert out.returncode == 1, out
    failed = re.findall(r"^vornaluxctl: read \S+/class/vornalux/(\S+): (E[A-Z]+)", out.stderr, re.M)
    assert sorted(failed) == [("mcu/fw_version", "EIO"), ("sec_elem/serial_num", "ENODEV"),
                              ("watchdog/timeout", "EIO")], out.stderr
    promtool_accepts(out.stdout)
    values = samples(out.stdout)
    assert values["vornalux_metrics_read_failures"] == "3"
    assert "vornalux_watchdog_timeout_seconds" not in values
    assert 'vornalux_info{model="7"}' in values, values


def main():
    sim_path, ctl_path = sys.argv[1:3]
    if not os.path.exists("/dev/fuse"):
        print("skipped: no /dev/fuse")
        return 77
    sim = Sim(sim_path, ctl_path)
    try:
        values_follow_the_board(sim)
        with tempfile.TemporaryDirectory() as work:
            node_exporter_serves_the_file(sim, work)
    finally:
        sim.stop()
    with tempfile.TemporaryDirectory() as work:
        odd_labels_are_escaped(ctl_path, work)
    sim = Sim(sim_path, ctl_path, "--no-mcu", "--no-atecc")
    try:
        a_board_without_mcu_gives_what_it_can(sim)
    finally:
        sim.stop()
    print("ok - metrics")
    return 0


if __name__ == "__main__":
    sys.exit(main())
