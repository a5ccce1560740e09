#!/usr/bin/env python3
"""vornaluxctl as scripts and people use it, against a simulated model-7 board mounted by
vornalux-sim: --json read back by Python's JSON parser, eval of key=value output, watch
--format and --edges, and under tmux the firmware install's progress line in a narrow and a
wide terminal and its answer to Ctrl-C.

usage: ctl_terminal_test.py PATH/TO/vornalux-sim PATH/TO/vornaluxctl
Exit status 77 (skipped) when /dev/fuse or tmux is absent.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_files import WAIT_S, firmware_file, wait_for  # noqa: E402

ANSWER_S = 3         # Ctrl-C must be answered within this (the flashing takes far longer)
SERIAL = "0123456789ABCDEF01"
PROGRESS = re.compile(r"^(writing |checking|done    )( \[[#-]+\])? +(\d+)%")


def firmware(path, size, model=7):
    firmware_file(path, size, model)
    return path


class Board:
    def __init__(self, sim, ctl, speed):
        self.ctl_path = ctl
        self.mount = tempfile.mkdtemp(prefix="ctl-term-")
        self.proc = subprocess.Popen(
            [sim, "--model", "7", "--mount", self.mount, "--speed", str(speed),
             "--atecc-serial", SERIAL], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True)
        wait_for(lambda: self.proc.poll() is not None or
                 os.path.isdir(os.path.join(self.mount, "class/vornalux/button")), "the mount")
        assert self.proc.poll() is None, self.proc.stdout.read()

    def ctl(self, *args, check=True):
        out = subprocess.run([self.ctl_path, "--root", self.mount, *args], capture_output=True,
                             text=True, timeout=WAIT_S)
        if check:
            assert out.returncode == 0, out
        return out

    def file(self, rel):
        with open(os.path.join(self.mount, rel)) as f:
            return f.read()

    def put(self, rel, text):
        with open(os.path.join(self.mount, rel), "w") as f:
            f.write(text)

    def clock(self):
        return float(self.file("board/clock"))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=WAIT_S)
        os.rmdir(self.mount)


class Tmux:
    """A terminal of a given width running one command, read with capture-pane."""

    def __init__(self, width, command):
        self.socket = "vornalux-ctl-test-%d-%d" % (os.getpid(), width)
        subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", "new-session", "-d",
                        "-s", "t", "-x", str(width), "-y", "12", command], check=True)

    def screen(self):
        out = subprocess.run(["tmux", "-L", self.socket, "capture-pane", "-p", "-t", "t"],
                             capture_output=True, text=True)
        return out.stdout.splitlines()

    def keys(self, *keys):
        subprocess.run(["tmux", "-L", self.socket, "send-keys", "-t", "t", *keys], check=True)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def progress_rows(rows):
    return [(row, PROGRESS.match(row)) for row in rows if PROGRESS.match(row)]


def install_under_tmux(board, hex_path, width):
    # The exit status is printed and the shell then waits, so the last screen stays readable.
    command = "%s --root %s fw install %s; echo EXIT=$?; sleep 600" % (
        board.ctl_path, board.mount, hex_path)
    return Tmux(width, command)


def json_output_parses_and_says_what_the_text_says(board):
    info = json.loads(board.ctl("info", "--json").stdout)
    assert info == {"model": "7", "fw_version": board.ctl("get", "mcu/fw_version").stdout.strip(),
                    "serial_num": board.ctl("get", "sec_elem/serial_num").stdout.strip()}, info
    listed = json.loads(board.ctl("list", "--json", "led", "mcu").stdout)
    text = [line.split() for line in board.ctl("list", "led", "mcu").stdout.splitlines()]
    assert [[e["device"] + "/" + e["file"], e["access"]] for e in listed] == text, listed
    values = json.loads(board.ctl("get", "--json", "led").stdout)
    assert values == {"led/status": "0"}, values
    values = json.loads(board.ctl("get", "--json", "watchdog/timeout", "sec_elem/serial_num").stdout)
    assert values["sec_elem/serial_num"].replace(" ", "") == SERIAL, values


# Values as odd as a file can hold, in a tree laid out as the driver's: quotes, a backslash,
# spaces, a tab, a control character, a dollar sign and a byte above 127.
ODD_VALUES = {"quote": "say \"hi\" it's", "slash": "a\\b", "tab": "x\ty",
              "control": "bell\x07", "dollar": "$HOME `x`", "high": "caf\xe9", "plain": "7"}


def json_and_shell_words_carry_any_value(ctl, work):
    device = os.path.join(work, "odd/class/vornalux/odd")
    os.makedirs(device)
    for name, value in ODD_VALUES.items():
        with open(os.path.join(device, name), "wb") as f:
            f.write(value.encode("latin-1") + b"\n")
    root = os.path.join(work, "odd")
    out = subprocess.run([ctl, "--root", root, "get", "--json", "odd"], capture_output=True,
                         timeout=WAIT_S)
    assert out.returncode == 0, out
    assert json.loads(out.stdout.decode("ascii")) == {
        "odd/" + k: v for k, v in ODD_VALUES.items()}, out.stdout
    # key=value lines set exactly these values when a shell evaluates them ("odd/x" is not a
    # shell name, so each line is read back as the assignment of one variable).
    script = ('"$0" --root "$1" get odd | while IFS= read -r line; do '
              'eval "v=${line#*=}"; printf "%s\\0" "${line%%=*}" "$v"; done')
    out = subprocess.run(["sh", "-c", script, ctl, root], capture_output=True, timeout=WAIT_S)
    fields = out.stdout.split(b"\0")[:-1]
    shown = dict(zip(fields[0::2], fields[1::2]))
    assert shown == {("odd/" + k).encode(): v.encode("latin-1")
                     for k, v in ODD_VALUES.items()}, (out, shown)


def key_value_output_survives_eval(board):
    out = subprocess.run(["sh", "-c", 'eval "$("$0" --root "$1" info)"; printf "%s|%s" '
                          '"$model" "$serial_num"', board.ctl_path, board.mount],
                         capture_output=True, text=True, check=True)
    assert out.stdout == "7|" + board.ctl("get", "sec_elem/serial_num").stdout.strip(), out


def watch_follows_its_format_edges_and_the_boards_clock(board):
    wait_for(lambda: board.ctl("get", "button/status_deb").stdout == "0\n", "a settled button")
    before = board.clock()
    watch = subprocess.Popen([board.ctl_path, "--root", board.mount, "watch", "--edges",
                              "rising", "--count", "2", "--format", "%t|%f|%d|%v|%e|%%",
                              "button/status_deb"], stdout=subprocess.PIPE, text=True)
    json_watch = subprocess.Popen([board.ctl_path, "--root", board.mount, "watch", "--json",
                                   "--count", "2", "button/status_deb"],
                                  stdout=subprocess.PIPE, text=True)
    time.sleep(0.5)  # both have read the file and wait in poll
    for level in ("1", "0", "1"):
        board.put("board/lines/button", level + "\n")
        wait_for(lambda: board.ctl("get", "button/status_deb").stdout == level + "\n",
                 "the debounced " + level)
    rising = watch.communicate(timeout=WAIT_S)[0].splitlines()
    after = board.clock()
    assert len(rising) == 2, rising
    for line in rising:
        stamp, rest = line.split("|", 1)
        assert rest == "button/status_deb|button|1|rising|%", line
        assert before <= float(stamp) <= after, (before, line, after)
    changes = [json.loads(line) for line in json_watch.communicate(timeout=WAIT_S)[0].splitlines()]
    assert [(c["file"], c["value"], c["edge"]) for c in changes] == [
        ("button/status_deb", "1", "rising"), ("button/status_deb", "0", "falling")], changes
    assert before <= changes[0]["time"] <= changes[1]["time"] <= after, changes


def watch_ends_when_nothing_changed_for_its_idle_timeout(board):
    # The button is left alone: the watch prints its first value and ends by itself.
    level = board.ctl("get", "button/status_deb").stdout.strip()
    out = subprocess.run([board.ctl_path, "--root", board.mount, "watch", "--initial",
                          "--idle-timeout", "1", "button/status_deb"],
                         capture_output=True, text=True, timeout=WAIT_S)
    assert out.returncode == 0, out
    assert [line.split()[1:] for line in out.stdout.splitlines()] == [
        ["button/status_deb", level]], out


def ctrl_c_during_the_flashing_is_answered_at_once_and_the_install_goes_on(board, work):
    hex_path = firmware(os.path.join(work, "ctrl-c.hex"), 4096)
    term = install_under_tmux(board, hex_path, 100)
    try:
        wait_for(lambda: any(int(m.group(3)) >= 3 for _, m in progress_rows(term.screen())),
                 "the flashing to show progress")
        term.keys("C-c")
        asked = time.monotonic()
        note = wait_for(lambda: [r for r in term.screen() if "cannot be stopped" in r],
                        "the answer to Ctrl-C", timeout=ANSWER_S)
        assert time.monotonic() - asked < ANSWER_S
        assert note[0].startswith("vornaluxctl: the flashing cannot be stopped"), note
        assert not any("EXIT=" in r for r in term.screen()), "the install ended at Ctrl-C"
        rows = wait_for(lambda: (lambda s: s if any("EXIT=" in r for r in s) else None)(
            term.screen()), "the install to end")
        assert "EXIT=0" in rows, rows
        summary = [r for r in rows if r.startswith("firmware installed: ")]
        assert summary and re.match(r"firmware installed: 4096 bytes written and checked in "
                                    r"\d+:\d\d$", summary[0]), rows
        assert board.file("board/mcu/fw_valid") == "1\n"
    finally:
        term.close()


def progress_line_fits_narrow_and_wide_terminals(board, work):
    hex_path = firmware(os.path.join(work, "width.hex"), 3072)
    for width, wide in ((40, False), (120, True)):
        term = install_under_tmux(board, hex_path, width)
        try:
            # In its first second the install has no pace to estimate from ("ETA --:--").
            seen = wait_for(lambda: [(r, m) for r, m in progress_rows(term.screen())
                                     if 0 < int(m.group(3)) < 100 and "--:--" not in r],
                            "a progress line with an estimate")
            row, match = seen[0]
            assert len(row) <= width - 1, (width, row)
            assert match.group(2), "no bar: " + row
            # The estimate is the first part to go in a narrow terminal.
            assert ("ETA" in row) == wide, row
            assert not wide or re.search(r"%  \d+:\d\d  ETA \d+:\d\d$", row), row
            print("  %d columns: %s" % (width, row))
            rows = wait_for(lambda: (lambda s: s if any("EXIT=" in r for r in s) else None)(
                term.screen()), "the install to end")
            assert "EXIT=0" in rows, rows
            # One row for the line all along: redrawn in place, never wrapped.
            assert len(progress_rows(rows)) == 1, rows
            assert all(len(r) <= width for r in rows), rows
        finally:
            term.close()
        print("ok - progress_line_fits_a_%d_column_terminal" % width)


def main():
    sim, ctl = sys.argv[1], sys.argv[2]
    if not os.path.exists("/dev/fuse") or shutil.which("tmux") is None:
        print("skipped: needs /dev/fuse and tmux")
        return 77
    work = tempfile.mkdtemp(prefix="ctl-term-files-")
    json_and_shell_words_carry_any_value(ctl, work)
    print("ok - json_and_shell_words_carry_any_value")
    board = Board(sim, ctl, speed=10)
    try:
        for check in (json_output_parses_and_says_what_the_text_says,
                      key_value_output_survives_eval,
                      watch_follows_its_format_edges_and_the_boards_clock,
                      watch_ends_when_nothing_changed_for_its_idle_timeout):
            check(board)
            print("ok - " + check.__name__)
        ctrl_c_during_the_flashing_is_answered_at_once_and_the_install_goes_on(board, work)
        print("ok - ctrl_c_during_the_flashing_is_answered_at_once_and_the_install_goes_on")
        progress_line_fits_narrow_and_wide_terminals(board, work)
    finally:
        board.stop()
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
