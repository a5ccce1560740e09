"""The package's tests run against a simulated model-7 board mounted by vornalux-sim
($VORNALUX_SIM); vornaluxctl ($VORNALUXCTL) is the reference for the messages. Exit status
77 (skipped) without /dev/fuse."""
import os
import subprocess
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_files import WAIT_S, wait_for  # noqa: E402

SERIAL = "0123456789ABCDEF01"


def pytest_configure(config):
    if not os.path.exists("/dev/fuse"):
        pytest.exit("no /dev/fuse: the simulator cannot mount", returncode=77)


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
