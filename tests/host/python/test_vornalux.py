"""The package vornalux against a simulated board: the values it reads are the driver's
files read directly, the lines it drives are the simulated board's, its refusals carry
vornaluxctl's messages, and a firmware install lands in the MCU's flash."""
import os
import threading
import time

import pytest

import vornalux
from board_files import firmware_file, image_fact, wait_for
from conftest import SERIAL


@pytest.fixture(scope="module")
def board(sim):
    return vornalux.Board(root=sim.mount)


def test_info_and_values_are_the_drivers_files(sim, board):
    pairs = " ".join(SERIAL[i:i + 2] for i in range(0, len(SERIAL), 2))
    assert board.info() == {
        "model": sim.read("module/vornalux/parameters/model_num").strip(),
        "fw_version": sim.read("class/vornalux/mcu/fw_version").strip(),
        "serial_num": pairs}
    board.set("watchdog/timeout", 45)
    assert sim.read("class/vornalux/watchdog/timeout") == "45\n"
    assert board.get("watchdog/timeout") == "45"
    assert {"led", "button", "watchdog", "mcu"} <= set(board.devices())
    assert {"name": "led/status", "access": "rw", "kind": "line", "watchable": False} in \
        board.files("led")


def test_root_from_the_environment_and_a_root_without_a_board(sim, tmp_path, monkeypatch):
    monkeypatch.setenv("VORNALUX_ROOT", sim.mount)
    assert vornalux.Board().root == os.path.join(sim.mount, "class", "vornalux")
    with pytest.raises(vornalux.Error, match="is not a vornalux board"):
        vornalux.Board(root=tmp_path)


# Each refusal as a call of the package and the same request to vornaluxctl.
REFUSALS = [
    (lambda b: b.set("watchdog/timeout", 0), ["set", "watchdog/timeout", "0"],
     vornalux.InvalidValue),
    (lambda b: b.set("mcu/config", "12"), ["set", "mcu/config", "12"], vornalux.InvalidValue),
    (lambda b: b.on("watchdog/timeout"), ["on", "watchdog/timeout"], vornalux.InvalidValue),
    (lambda b: b.get("led/stauts"), ["get", "led/stauts"], vornalux.Error),
    (lambda b: b.set("usb1/ok", 1), ["set", "usb1/ok", "1"], vornalux.Error),
]


@pytest.mark.parametrize("call,command,error", REFUSALS, ids=[" ".join(r[1]) for r in REFUSALS])
def test_refusals_carry_the_clients_messages(sim, board, call, command, error):
    with pytest.raises(error) as raised:
        call(board)
    out = sim.ctl(*command)
    assert out.returncode != 0
    message = out.stderr.strip().removeprefix("vornaluxctl: ")
    message = message.split(" (see vornaluxctl")[0]
    assert str(raised.value) == message
    assert isinstance(raised.value, ValueError) == (error is vornalux.InvalidValue)


def test_led_switches_the_boards_line(sim, board):
    board.led.on()
    assert sim.read("board/lines/led") == "1\n" and board.led.is_lit
    board.led.toggle()
    assert sim.read("board/lines/led") == "0\n" and not board.led.is_lit
    board.led.blink(on_time=0.02, off_time=0.02, n=2)
    assert sim.read("board/lines/led") == "0\n"
    with pytest.raises(vornalux.InvalidValue, match="the count 0"):
        board.led.blink(n=0)


def press(sim, delay=0.2):
    """The button pressed after delay and released, bouncing, from another thread; each
    level held long enough for the debouncer to commit it."""
    def run():
        time.sleep(delay)
        sim.write("board/lines/button", "1 3 5")
        time.sleep(0.3)
        sim.write("board/lines/button", "0 3 5")
        time.sleep(0.3)
    thread = threading.Thread(target=run)
    thread.start()
    return thread


def test_wait_for_press(sim, board):
    assert board.button.wait_for_press(timeout=0.3) is False
    presser = press(sim)
    assert board.button.wait_for_press(timeout=10) is True
    presser.join()
    assert board.button.wait_for_release(timeout=10) is True


def test_changes_are_debounced_edges_and_end_after_the_timeout(sim, board):
    changes = board.changes("button/status_deb", timeout=2, initial=True)
    presser = press(sim)
    seen = [(c.file, c.value, c.edge) for c in changes]
    presser.join()
    assert seen == [("button/status_deb", "0", ""), ("button/status_deb", "1", "rising"),
                    ("button/status_deb", "0", "falling")]
    with pytest.raises(vornalux.InvalidValue, match="does not announce its changes"):
        board.changes("led/status")


def test_when_pressed_is_called_once_a_press(sim, board):
    presses = []
    board.button.when_pressed = lambda: presses.append(time.monotonic())
    press(sim, 0).join()
    press(sim, 0).join()
    wait_for(lambda: len(presses) == 2, "two presses")
    board.button.when_pressed = None
    press(sim, 0).join()
    time.sleep(0.5)
    assert len(presses) == 2


def test_firmware_install_reports_progress_and_fills_the_flash(sim, board, tmp_path):
    image = firmware_file(tmp_path / "fw.hex", 2000)
    assert board.firmware.check(tmp_path / "fw.hex")["model"] == 7
    seen = []
    board.firmware.install(tmp_path / "fw.hex", progress=seen.append)
    assert seen == sorted(seen) and seen[-1] == 100, seen
    with open(sim.path("board/mcu/flash"), "rb") as f:
        flash = f.read()
    first = image_fact("FIRMWARE_HEAD_BLOCK_ADDRESS")
    assert flash[first:len(image)] == image[first:]
    assert sim.read("board/mcu/fw_valid") == "1\n"


def test_firmware_for_another_model_is_refused_before_any_write(sim, board, tmp_path):
    firmware_file(tmp_path / "other.hex", 1600, model=5)
    with open(sim.path("board/mcu/flash"), "rb") as f:
        before = f.read()
    with pytest.raises(vornalux.FirmwareRefused,
                       match="is for model 5, this board is model 7; nothing was written"):
        board.firmware.install(tmp_path / "other.hex")
    with open(sim.path("board/mcu/flash"), "rb") as f:
        assert f.read() == before
