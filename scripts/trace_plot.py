#!/usr/bin/python3
"""Draws a vornalux-sim trace (VCD) as a waveform picture: the LED's pulse train, the button's
bouncing contact and the last exchange on the serial lines, each in a panel of its own time
window, since they happen on scales from milliseconds to seconds.

usage: trace_plot.py TRACE.vcd PICTURE.png
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# A pause this long ends a burst of edges: longer than the LED's pauses, than a bounce's
# intervals, than a byte's gap on the serial line.
LED_GAP_S = 1.0
BOUNCE_GAP_S = 0.05
SERIAL_GAP_S = 0.02
MIN_EXCHANGE_EDGES = 10  # the port's own open and close edges are no exchange


def read_vcd(path):
    """{signal name: [(time in seconds, level), ...]}, the first entry the initial level."""
    scale, names, changes, now = 1e-9, {}, {}, 0.0
    units = {"s": 1.0, "ms": 1e-3, "us": 1e-6, "ns": 1e-9, "ps": 1e-12}
    with open(path) as f:
        tokens = f.read().split()
    i = 0
    while i < len(tokens):
        t = tokens[i]
        if t == "$timescale":
            text = ""
            i += 1
            while tokens[i] != "$end":
                text += tokens[i]
                i += 1
            number = text.rstrip("abcdefghijklmnopqrstuvwxyz")
            scale = float(number) * units[text[len(number):]]
        elif t == "$var":
            names[tokens[i + 3]] = tokens[i + 4]
            changes[tokens[i + 4]] = []
            i += 5
        elif t.startswith("#"):
            now = int(t[1:]) * scale
        elif t[0] in "01" and t[1:] in names:
            changes[names[t[1:]]].append((now, int(t[0])))
        i += 1
    return changes


def edges(signal):
    return [time for time, _ in signal[1:]]


def bursts(times, gap):
    groups = []
    for t in times:
        if groups and t - groups[-1][-1] < gap:
            groups[-1].append(t)
        else:
            groups.append([t])
    return groups


def level_steps(signal, start, end):
    """The x and y of a step plot of the signal within [start, end]."""
    level = signal[0][1]
    for time, value in signal:
        if time <= start:
            level = value
    xs, ys = [start], [level]
    for time, value in signal:
        if start < time <= end:
            xs += [time, time]
            ys += [level, value]
            level = value
    return xs + [end], ys + [level]


def panel(axis, changes, names, start, end, unit, title):
    factor = {"s": 1, "ms": 1e3}[unit]
    for row, name in enumerate(names):
        xs, ys = level_steps(changes[name], start, end)
        axis.plot([(x - start) * factor for x in xs], [y * 0.8 + 1.2 * row for y in ys],
                  drawstyle="default", linewidth=1.2)
    axis.set_yticks([0.4 + 1.2 * row for row in range(len(names))], names)
    axis.set_xlabel("%s from %.3f s of virtual time" % (unit, start))
    axis.set_title(title, fontsize=10, loc="left")
    axis.set_xlim(0, (end - start) * factor)


def main():
    trace, picture = sys.argv[1], sys.argv[2]
    changes = read_vcd(trace)
    led = bursts(edges(changes["led"]), LED_GAP_S)[-1]
    button = bursts(edges(changes["button"]), BOUNCE_GAP_S)[-1]
    command = [b for b in bursts(edges(changes["soft_serial_tx"]), SERIAL_GAP_S)
               if len(b) >= MIN_EXCHANGE_EDGES][-1]
    answer = [b for b in bursts(edges(changes["soft_serial_rx"]), SERIAL_GAP_S)
              if b[0] > command[0]][0]
    serial_end = answer[-1]
    figure, axes = plt.subplots(3, 1, figsize=(9, 6.5))
    panel(axes[0], changes, ["led"], led[0] - 0.1, led[-1] + 0.1, "s",
          "LED: vornaluxctl blink led --on 100 --off 200 --count 4")
    panel(axes[1], changes, ["button"], button[0] - 0.005, button[-1] + 0.02, "ms",
          "Button: a press bouncing 6 times, 2 ms apart, before it settles")
    panel(axes[2], changes, ["soft_serial_rx", "soft_serial_tx"], command[0] - 0.005,
          serial_end + 0.005, "ms", "Serial link, 1200 baud: a settings read and the MCU's answer")
    figure.tight_layout()
    figure.savefig(picture, dpi=80)


if __name__ == "__main__":
    main()
