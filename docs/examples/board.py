from vornalux import Board

board = Board()  # $VORNALUX_ROOT's board, else /sys/class/vornalux
print("model", board.info()["model"], "timeout", board.get("watchdog/timeout"), "s")
board.set("watchdog/timeout", 30)
board.led.blink(on_time=0.1, off_time=0.1, n=3)
print("pressed" if board.button.wait_for_press(timeout=10) else "no press")
