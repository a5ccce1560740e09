"""The package's tests run against a simulated model-7 board mounted by vornalux-sim
($VORNALUX_SIM); vornaluxctl ($VORNALUXCTL) is the reference for the messages. Exit status
77 (skipped) without /dev/fuse."""
import os
import random
import re
import subprocess
import tempfile
import time

import pytest

WAIT_S = 60
SERIAL = "0123456789ABCDEF01"
TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")


def pytest_configure(config):
    if not os.path.exists("/dev/fuse"):
        pytest.exit("no /dev/fuse: the simulator cannot mount", returncode=77)


def image_fact(name):
    with open(os.path.join(TOP, "sim", "board_facts", "firmware_image.h")) as header:
        return int(re.search(name + r" = (0x[0-9A-Fa-f]+|\d+),", header.read()).group(1), 0)


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_S
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class Sim:
    def __init__(self, *options):
        self.mount = tempfile.mkdtemp(prefix="vornalux-py-")
        self.proc = subprocess.Popen(
            [os.environ["VORNALUX_SIM"], "--model", "7", "--mount", self.mount, "--speed", "20",
             "--atecc-serial", SERIAL, *options],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        wait_for(lambda: self.proc.poll() is not None or
                 os.path.isdir(self.path("class/vornalux/button")), "the mount")
        assert self.proc.poll() is None, self.proc.stdout.read()

    def path(self, rel):
        return os.path.join(self.mount, rel)

    def read(self, rel):
        with open(self.path(rel)) as f:
            return f.read()

    def write(self, rel, text):
        with open(self.path(rel), "w") as f:
            f.write(text)

    def ctl(self, *args):
        return subprocess.run([os.environ["VORNALUXCTL"], "--root", self.mount, *args],
                              capture_output=True, text=True, timeout=WAIT_S)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=WAIT_S)
        os.rmdir(self.mount)


@pytest.fixture(scope="module")
def sim():
    board = Sim()
    yield board
    board.stop()


def intel_hex(image):
    """Data records of 16 bytes and the end-of-file record."""
    lines = []
    for address in range(0, len(image), 16):
        chunk = image[address:address + 16]
        record = bytes([len(chunk), address >> 8, address & 0xFF, 0]) + chunk
        lines.append(":" + record.hex().upper() + "%02X" % (-sum(record) & 0xFF))
    return "\n".join(lines + [":00000001FF"]) + "\n"


def firmware_file(path, size, model=7):
    image = bytearray(random.Random(size).randbytes(size))
    image[image_fact("FIRMWARE_MODEL_TAG_ADDRESS")] = model
    with open(path, "w") as f:
        f.write(intel_hex(bytes(image)))
    return bytes(image)
