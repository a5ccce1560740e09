"""The Vornalux controller board from Python, on libvornalux.

    from vornalux import Board
    board = Board()                      # /sys/class/vornalux, $VORNALUX_ROOT, or Board(root=...)
    print(board.info())                  # {'model': '7', 'fw_version': ..., 'serial_num': ...}
    board.set("watchdog/timeout", 30)
    board.led.blink(on_time=0.1, off_time=0.1, n=3)
    if board.button.wait_for_press(timeout=10):
        print("pressed")

Every failure raises vornalux.Error with the library's one-line message (the same as
vornaluxctl's); a name or value the board does not take raises InvalidValue (also a
ValueError) before anything is written; a firmware file refused before the install raises
FirmwareRefused.
"""

import threading
import time

from . import _vornalux
from ._vornalux import Error, FirmwareRefused, InvalidValue

__all__ = ["Board", "Change", "Error", "FirmwareRefused", "InvalidValue"]

# A wait is cut into slices of this many seconds, so that Ctrl-C is answered within one.
_SLICE_S = 0.2


class Change:
    """One change of a watched file: time (the board's clock, "SECONDS.MICROSECONDS"),
    file ("DEVICE/FILE"), value, and edge ("rising", "falling", or "" for another change
    or a first value)."""

    __slots__ = ("time", "file", "value", "edge")

    def __init__(self, time, file, value, edge):
        self.time, self.file, self.value, self.edge = time, file, value, edge

    def __repr__(self):
        return "Change(time=%r, file=%r, value=%r, edge=%r)" % (
            self.time, self.file, self.value, self.edge)


def _changes(watch, timeout, ends=True):
    """The watch's changes until timeout seconds pass without one (None: without end), or
    with ends=False, since the first."""
    deadline = None if timeout is None else time.monotonic() + timeout
    while True:
        left = _SLICE_S if deadline is None else min(_SLICE_S, deadline - time.monotonic())
        if left <= 0:
            return
        change = watch.next(int(left * 1000))
        if change is not None:
            yield Change(**change)
            if deadline is not None and ends:
                deadline = time.monotonic() + timeout


class Output:
    """A line the board drives: board.led, board.buzzer, board.relay."""

    def __init__(self, board, device):
        self._board, self.device = board, device

    def on(self):
        self._board.on(self.device)

    def off(self):
        self._board.off(self.device)

    def toggle(self):
        """One write: the driver reads the line and drives the other level."""
        self._board.toggle(self.device)

    @property
    def is_active(self):
        return self._board.get(self.device + "/status") == "1"


class PulsedOutput(Output):
    """An output with a pulse file: board.led (led/blink) and board.buzzer (buzzer/beep)."""

    def blink(self, on_time=0.2, off_time=0.2, n=1):
        """n pulses of on_time seconds, off_time apart (whole milliseconds, the driver's
        unit). The driver runs the train within the write: this returns when it has ended."""
        self._board._native.blink(self.device, round(on_time * 1000), round(off_time * 1000), n)

    @property
    def is_lit(self):
        return self.is_active


class Button:
    """The board's button, debounced by the driver (button/status_deb)."""

    _FILE = "button/status_deb"

    def __init__(self, board):
        self._board = board
        self._when_pressed = None
        self._thread = None
        self._stop = threading.Event()

    @property
    def is_pressed(self):
        return self._board.get(self._FILE) == "1"

    def wait_for_press(self, timeout=None):
        """True once the button is pressed (at once while it is held), False when timeout
        seconds pass first (None: wait without end)."""
        return self._wait_for("1", timeout)

    def wait_for_release(self, timeout=None):
        return self._wait_for("0", timeout)

    def _wait_for(self, value, timeout):
        watch = _vornalux.Watch(self._board._native, [self._FILE])
        if watch.current()[0]["value"] == value:
            return True
        return any(change.value == value for change in _changes(watch, timeout, ends=False))

    @property
    def when_pressed(self):
        """A function called without arguments at each press, on a thread of the package's;
        None stops the calls."""
        return self._when_pressed

    @when_pressed.setter
    def when_pressed(self, function):
        self._when_pressed = function
        if function is not None and self._thread is None:
            self._stop.clear()
            watch = _vornalux.Watch(self._board._native, [self._FILE])
            self._thread = threading.Thread(target=self._follow, args=(watch,), daemon=True,
                                            name="vornalux button")
            self._thread.start()
        elif function is None and self._thread is not None:
            self._stop.set()
            self._thread.join()
            self._thread = None

    def _follow(self, watch):
        while not self._stop.is_set():
            change = watch.next(int(_SLICE_S * 1000))
            function = self._when_pressed
            if change is not None and change["edge"] == "rising" and function is not None:
                function()


class Firmware:
    """The MCU's firmware: board.firmware."""

    def __init__(self, board):
        self._board = board

    @property
    def version(self):
        return self._board.get("mcu/fw_version")

    def check(self, path):
        """The checks of an install, without writing: a dict of model, records and
        image_bytes; FirmwareRefused when the file does not fit this board."""
        return self._board._native.check_firmware(str(path))

    def install(self, path, progress=None, model=None):
        """Installs an Intel HEX file, checked first (FirmwareRefused: nothing written).
        progress, if given, is called with the driver's percentage at each change. Ctrl-C
        before the flashing stops the install (Error: the firmware is unchanged); during it
        the flashing runs to its end, and KeyboardInterrupt follows."""
        self._board._native.install(str(path), model, progress)


class Board:
    """The board at root: a class directory or a vornalux-sim mount point; None: the
    $VORNALUX_ROOT variable, else /sys/class/vornalux. Error when no board is there."""

    def __init__(self, root=None):
        self._native = _vornalux.Board(None if root is None else str(root))
        self.led = PulsedOutput(self, "led")
        self.buzzer = PulsedOutput(self, "buzzer")
        self.relay = Output(self, "relay")
        self.button = Button(self)
        self.firmware = Firmware(self)

    @property
    def root(self):
        """The board's class directory."""
        return self._native.root

    def info(self):
        """{'model', 'fw_version', 'serial_num'}; serial_num is None without a secure
        element."""
        return self._native.identity()

    def get(self, name):
        """The value of "DEVICE/FILE", as text without its line end."""
        return self._native.get(name)

    def set(self, name, value):
        """Writes value (a number or text) to "DEVICE/FILE", checked first as vornaluxctl
        checks it: InvalidValue, and nothing written, for a value the file does not take."""
        self._native.set(name, str(value))

    def devices(self):
        return self._native.devices()

    def files(self, device):
        """The device's files: dicts of name ("DEVICE/FILE"), access ("r", "w", "rw"),
        kind ("line", "setting", "pulse", ...) and watchable."""
        return self._native.files(device)

    def on(self, target):
        """Switches a line on: "DEVICE/FILE" of a line file, or a device alone."""
        self._native.on(target)

    def off(self, target):
        self._native.off(target)

    def toggle(self, target):
        self._native.toggle(target)

    def changes(self, *files, timeout=None, initial=False):
        """An iterator of Change for the files (those that announce their changes:
        button/status_deb, ups/battery, watchdog/expired), watched from this call on. It
        ends when timeout seconds pass without a change (None: never); initial: the
        present values first."""
        watch = _vornalux.Watch(self._native, list(files))
        first = [Change(**value) for value in watch.current()] if initial else []

        def changes():
            yield from first
            yield from _changes(watch, timeout)

        return changes()

    def __repr__(self):
        return "Board(root=%r)" % self.root
