#!/usr/bin/env python3
"""vornalux-sim end to end: the simulated model-7 board mounted with FUSE and used as a user
would, with cat, echo, os.read/os.write and poll().

usage: tool_sim_test.py PATH/TO/vornalux-sim
Exit status 77 (skipped) when /dev/fuse is absent.

The simulator runs its virtual clock 20 times faster than real time; every wait polls for a
condition with a generous limit, so a loaded machine only makes the test slower.
"""
import errno
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

SPEED = 20
WAIT_S = 30  # upper bound of any wait for something that must happen
QUIET_S = 1.0  # how long something that must not happen is watched (20 virtual seconds)
LATER_S = 0.2  # a change made this long after a poll began, so that the poll is waiting
DEBOUNCE_S = 0.050  # the driver's minimum stable time of a debounced input
CHANGED = select.POLLPRI | select.POLLERR

MODEL_7_DEVICES = {"led", "button", "expbus", "usb1", "usb2", "sd",
                   "watchdog", "power", "rs485", "mcu", "sec_elem"}
BUTTON_LINE = "vornalux_gp38"
ATECC_SERIAL = "0123456789ABCDEF01"


def image_fact(name):
    """A constant of the firmware image layout, as the board's side states it."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "sim", "board_facts",
                        "firmware_image.h")
    with open(path) as header:
        return int(re.search(r"\b" + name + r" = (0x[0-9A-Fa-f]+|\d+),", header.read()).group(1), 0)


MODEL_TAG_ADDRESS = image_fact("FIRMWARE_MODEL_TAG_ADDRESS")  # names the board model
FIRST_BLOCK = image_fact("FIRMWARE_HEAD_BLOCK_ADDRESS")  # the install sends the image from here
LED_LINE = "vornalux_gp16"


def model_7_image_file(work, size):
    """Random image bytes with the model-7 tag, as an Intel HEX file made by srec_cat."""
    image = bytearray(os.urandom(size))
    image[MODEL_TAG_ADDRESS] = 7
    binary, hexfile = os.path.join(work, "fw.bin"), os.path.join(work, "fw.hex")
    with open(binary, "wb") as f:
        f.write(image)
    subprocess.run(["srec_cat", binary, "-binary", "-output", hexfile, "-intel"], check=True)
    return image, hexfile


def wait_for(condition, what, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    while True:
        try:
            if condition():
                return
        except OSError:
            pass  # the mount may not be there yet
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


def read(path):
    with open(path) as f:
        return f.read()


def shell_write(path, text):
    """As a user types it: echo TEXT > PATH (an open with O_TRUNC, then one write)."""
    subprocess.run(["sh", "-c", 'echo "$1" > "$2"', "sh", text, path], check=True)


def later(action):
    """Runs action on another thread after LATER_S; returns the thread to join."""
    thread = threading.Timer(LATER_S, action)
    thread.start()
    return thread


def mounted(path):
    with open("/proc/mounts") as f:
        return any(line.split()[1] == path for line in f)


class Checks:
    def __init__(self, mount):
        self.mount = mount
        self.failures = 0

    def path(self, rel):
        return os.path.join(self.mount, rel)

    def attr(self, rel):
        return self.path("class/vornalux/" + rel)

    def line(self, name):
        return self.path("board/lines/" + name)

    def run(self, check):
        name = check.__name__
        try:
            check()
            print("ok - " + name)
        except Exception as e:  # report every check, then fail
            self.failures += 1
            print("FAILED - %s: %r" % (name, e))

    # ---- the checks ----

    def model_7_tree_has_its_devices_modes_and_parameters(self):
        assert set(os.listdir(self.path("class/vornalux"))) == MODEL_7_DEVICES
        assert os.stat(self.attr("button/status_deb")).st_mode & 0o777 == 0o440
        assert os.stat(self.attr("led/blink")).st_mode & 0o777 == 0o220
        assert read(self.path("module/vornalux/parameters/model_num")) == "7\n"

    def line_files_show_what_the_driver_drives(self):
        assert read(self.line(LED_LINE)) == "0\n"
        out = subprocess.run(["cat", self.line(LED_LINE)], capture_output=True, text=True)
        assert out.returncode == 0 and out.stdout == "0\n", out
        shell_write(self.attr("led/status"), "1")
        assert read(self.line(LED_LINE)) == "1\n"
        shell_write(self.attr("led/status"), "0")
        assert read(self.line(LED_LINE)) == "0\n"

    def files_open_only_as_their_modes_allow(self):
        for path, flags in ((self.line(LED_LINE), os.O_WRONLY),  # driven by the driver
                            (self.attr("button/status"), os.O_WRONLY),
                            (self.attr("led/blink"), os.O_RDONLY)):
            try:
                os.close(os.open(path, flags))
            except PermissionError:
                continue
            raise AssertionError(path + " opened against its mode")

    def a_write_reaches_the_driver_one_page_at_a_time(self):
        fd = os.open(self.attr("led/status"), os.O_WRONLY)
        try:
            assert os.write(fd, b"1" + b"x" * 5000) == 4096
        finally:
            os.close(fd)
        assert read(self.line(LED_LINE)) == "1\n"
        shell_write(self.attr("led/status"), "0")

    def an_input_line_rejects_what_is_not_a_level(self):
        fd = os.open(self.line(BUTTON_LINE), os.O_WRONLY)
        try:
            os.write(fd, b"2")
        except OSError as e:
            assert e.errno == errno.EINVAL
        else:
            raise AssertionError("'2' was taken as a level")
        finally:
            os.close(fd)

    def poll_wakes_on_each_debounced_change_of_the_button_and_not_before(self):
        fd = os.open(self.attr("button/status_deb"), os.O_RDONLY)
        try:
            self._poll_button(fd)
        finally:
            os.close(fd)

    def _poll_button(self, fd):
        def reread():
            os.lseek(fd, 0, os.SEEK_SET)
            return os.read(fd, 100)

        poller = select.poll()
        poller.register(fd, CHANGED)
        # As sysfs: a file not read since it was opened counts as changed.
        assert poller.poll(0), "poll before the first read did not report a change"
        wait_for(lambda: reread() == b"0\n", "the button's first debounced value")
        assert poller.poll(QUIET_S * 1000) == [], "woke without a change"

        # A contact that bounces and settles back where it was never commits.
        shell_write(self.line(BUTTON_LINE), "0 3 5")
        assert poller.poll(QUIET_S * 1000) == [], "woke on a bounce"
        assert read(self.attr("button/status_deb_cnt")) == "0\n"

        for level in ("1", "0"):
            self._wait_for_commit(poller, reread, level)
        assert read(self.attr("button/status_deb_cnt")) == "1\n"

    # The change comes while poll() waits, so only the driver's notification can wake it;
    # and it wakes no earlier than the debounce time after the change.
    def _wait_for_commit(self, poller, reread, level):
        changed_after = []  # the virtual time just before the change

        def change():
            changed_after.append(self.clock())
            shell_write(self.line(BUTTON_LINE), level)

        writer = later(change)
        started = time.monotonic()
        events = poller.poll(WAIT_S * 1000)
        # At its time limit poll() asks the file once more and may then report the change:
        # that is no wake-up.
        in_time = time.monotonic() - started < WAIT_S - 1
        woke = self.clock()
        writer.join()
        assert in_time and events and events[0][1] & CHANGED, "no wake-up after " + level
        assert reread() == (level + "\n").encode(), "woke before the commit of " + level
        waited = woke - changed_after[0]
        assert waited >= DEBOUNCE_S, "woke %.6f s after the change" % waited
        assert read(self.attr("button/status")) == level + "\n"
        assert poller.poll(QUIET_S * 1000) == [], "woke again without a change"

    def a_setting_reads_and_writes_over_the_mcu_link(self):
        shell_write(self.attr("watchdog/timeout"), "30")
        assert read(self.attr("watchdog/timeout")) == "30\n"
        assert read(self.path("board/mcu/settings/WH")).strip().lstrip("0") == "30"
        try:
            shell_write(self.attr("watchdog/timeout"), "123456")  # wider than its field
        except subprocess.CalledProcessError:
            pass
        else:
            raise AssertionError("a value wider than its field was taken")

    def an_led_toggle_flips_the_line(self):
        before = read(self.line(LED_LINE))
        shell_write(self.attr("led/status"), "toggle")
        assert read(self.line(LED_LINE)) != before
        shell_write(self.attr("led/status"), "toggle")
        assert read(self.line(LED_LINE)) == before

    def the_serial_number_is_the_secure_elements(self):
        out = subprocess.run(["cat", self.attr("sec_elem/serial_num")],
                             capture_output=True, text=True)
        pairs = " ".join(ATECC_SERIAL[i:i + 2] for i in range(0, 18, 2))
        assert out.returncode == 0 and out.stdout == pairs + "\n", out

    def cat_of_a_hex_file_into_fw_install_flashes_it(self):
        with tempfile.TemporaryDirectory() as work:
            image, hexfile = model_7_image_file(work, 2000)
            subprocess.run(["sh", "-c", 'cat "$1" > "$2"', "sh", hexfile,
                            self.attr("mcu/fw_install")], check=True, timeout=WAIT_S)
        assert read(self.attr("mcu/fw_install_progress")) == "100\n"
        with open(self.path("board/mcu/flash"), "rb") as f:
            flash = f.read()
        assert flash[FIRST_BLOCK:len(image)] == image[FIRST_BLOCK:], "flash differs"
        assert read(self.path("board/mcu/fw_valid")) == "1\n"

    # The kernel keeps a FUSE file's lock for as long as a write() to it runs; sysfs has no
    # such lock, so a second writer must reach the driver and meet its busy MCU lock.
    def a_second_writer_of_fw_install_meets_the_busy_lock(self):
        with tempfile.TemporaryDirectory() as work:
            _, hexfile = model_7_image_file(work, 4000)
            first = subprocess.Popen(["sh", "-c", 'cat "$1" > "$2"', "sh", hexfile,
                                      self.attr("mcu/fw_install")])
            try:
                wait_for(lambda: 0 < int(read(self.attr("mcu/fw_install_progress"))) < 50,
                         "the flashing run")
                for flags in (os.O_WRONLY | os.O_TRUNC, os.O_WRONLY):  # as echo, as os.open
                    fd = os.open(self.attr("mcu/fw_install"), flags)
                    try:
                        os.write(fd, b":020000040000FA\n")
                    except OSError as e:
                        assert e.errno == errno.EBUSY, e
                    else:
                        raise AssertionError("a second install started")
                    finally:
                        os.close(fd)
                    assert first.poll() is None, "the second writer waited for the first"
            finally:
                assert first.wait(timeout=WAIT_S) == 0, "the first install failed"
        assert read(self.attr("mcu/fw_install_progress")) == "100\n"

    def clock(self):
        return float(read(self.path("board/clock")))

    def dmesg_shows_ready_at_a_virtual_time(self):
        log = read(self.path("dmesg"))
        match = re.search(r"^\[\s*(\d+\.\d{6})\] vornalux: ready$", log, re.M)
        assert match, log
        assert float(match.group(1)) <= self.clock()


def usage_errors_are_reported_without_mounting(sim):
    out = subprocess.run([sim, "--model", "seven", "--mount", "/tmp"],
                         capture_output=True, text=True)
    assert out.returncode == 2 and "--model" in out.stderr, out
    missing = tempfile.mktemp(prefix="vornalux-sim-none-")
    out = subprocess.run([sim, "--mount", missing], capture_output=True, text=True)
    assert out.returncode == 1 and missing in out.stderr, out


def refused_run(sim, args):
    """vornalux-sim run with arguments it must refuse: its exit status and output. One that
    mounts instead is stopped with SIGTERM, which unmounts, so a failure leaves no mount."""
    proc = subprocess.Popen([sim, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    try:
        out, err = proc.communicate(timeout=QUIET_S * 5)
    except subprocess.TimeoutExpired:
        proc.terminate()
        out, err = proc.communicate(timeout=WAIT_S)
        raise AssertionError("vornalux-sim %s ran instead of refusing: %s" % (args, out + err))
    return proc.returncode, out, err


def trace_path_that_cannot_be_written_fails_before_the_mount(sim):
    mount = tempfile.mkdtemp(prefix="vornalux-sim-trace-")
    try:
        rc, out, err = refused_run(sim, ["--mount", mount, "--trace", "/nonexistent-dir/t.vcd"])
        assert rc == 1, (rc, out, err)
        assert "cannot write the trace /nonexistent-dir/t.vcd" in err, err
        assert "mounted on" not in out, out
    finally:
        os.rmdir(mount)


def second_simulator_on_a_live_mount_is_refused(sim, mount):
    rc, out, err = refused_run(sim, ["--mount", mount])
    assert rc == 1, (rc, out, err)
    assert mount + " is already a mount point" in err, err
    assert os.path.isdir(os.path.join(mount, "class/vornalux/button")), "the first mount is gone"
    print("ok - second_simulator_on_a_live_mount_is_refused")


def main():
    sim = sys.argv[1]
    if not os.path.exists("/dev/fuse"):
        print("skipped: /dev/fuse is absent, so nothing can be mounted here")
        return 77
    usage_errors_are_reported_without_mounting(sim)
    trace_path_that_cannot_be_written_fails_before_the_mount(sim)
    mount = tempfile.mkdtemp(prefix="vornalux-sim-")
    proc = subprocess.Popen([sim, "--model", "7", "--board", "7", "--mount", mount,
                             "--speed", str(SPEED), "--atecc-serial", ATECC_SERIAL],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    checks = Checks(mount)
    try:
        wait_for(lambda: proc.poll() is not None or
                 os.path.isdir(checks.path("class/vornalux/button")), "the mounted tree")
        assert proc.poll() is None, "vornalux-sim ended: " + proc.stdout.read()
        for check in (Checks.model_7_tree_has_its_devices_modes_and_parameters,
                      Checks.line_files_show_what_the_driver_drives,
                      Checks.files_open_only_as_their_modes_allow,
                      Checks.a_write_reaches_the_driver_one_page_at_a_time,
                      Checks.an_input_line_rejects_what_is_not_a_level,
                      Checks.poll_wakes_on_each_debounced_change_of_the_button_and_not_before,
                      Checks.a_setting_reads_and_writes_over_the_mcu_link,
                      Checks.an_led_toggle_flips_the_line,
                      Checks.the_serial_number_is_the_secure_elements,
                      Checks.cat_of_a_hex_file_into_fw_install_flashes_it,
                      Checks.a_second_writer_of_fw_install_meets_the_busy_lock,
                      Checks.dmesg_shows_ready_at_a_virtual_time):
            checks.run(check.__get__(checks))
        second_simulator_on_a_live_mount_is_refused(sim, mount)

        # A user's poller still holds a file open: the unmount must not wait for it.
        held = os.open(checks.attr("button/status_deb"), os.O_RDONLY)
        os.read(held, 16)
        proc.send_signal(signal.SIGTERM)
        rc = proc.wait(timeout=WAIT_S)
        os.close(held)
        output = proc.stdout.read()
        print(output, end="")
        assert "mounted on " + mount in output, output
        assert rc == 0, "exit status %d after SIGTERM" % rc
        assert not mounted(mount), "still mounted after SIGTERM"
        print("ok - sigterm_unmounts_cleanly")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if mounted(mount):
            subprocess.run(["fusermount3", "-u", "-z", mount])
        os.rmdir(mount)
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
