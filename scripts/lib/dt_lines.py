#!/usr/bin/env python3
"""Checks a Raspberry Pi device tree with a Vornalux overlay applied: every vornalux_gp<N>
line is GPIO N of the Pi's header GPIO controller and the secure element sits on the I2C
controller of GPIO 2 and 3. Reads the flattened tree itself (the format of the devicetree
specification), so it is a reader of its own beside dtc and fdtoverlay, which made it.

  dt_lines.py has-header FAMILY BASE.dtb     exit 0 when the tree has the header controller
  dt_lines.py check FAMILY CONNECTOR OVERLAY.dtbo RESULT.dtb
                                            exit 0 when the result is right, else 1 with
                                            the reasons on stdout
FAMILY: bcm2835 (also bcm2836, bcm2837), bcm2711, bcm2712. CONNECTOR: header (GPIO 0-27)
or sodimm (GPIO 0-45), the lines the overlay may name.
"""
import re
import struct
import sys

FDT_MAGIC = 0xD00DFEED
FDT_BEGIN_NODE, FDT_END_NODE, FDT_PROP, FDT_NOP, FDT_END = 1, 2, 3, 4, 9

# The header's controllers by SoC family: the GPIO controller's compatible and the unit
# addresses of the I2C controller on GPIO 2 and 3 (BSC1 on the Broadcom SoCs, RP1's I2C1).
HEADER = {
    "bcm2835": ("brcm,bcm2835-gpio", {"7e804000"}),
    "bcm2711": ("brcm,bcm2711-gpio", {"7e804000"}),
    "bcm2712": ("raspberrypi,rp1-gpio", {"74000", "40074000", "c040074000"}),
}
LAST_GPIO = {"header": 27, "sodimm": 45}
LINE = re.compile(r"^vornalux_gp(\d+)-gpios$")


class Node:
    def __init__(self, path):
        self.path = path
        self.props = {}
        self.children = []


def read_tree(path):
    data = open(path, "rb").read()
    magic, _, off_struct, off_strings = struct.unpack_from(">IIII", data, 0)
    if magic != FDT_MAGIC:
        raise SystemExit(f"{path}: not a flattened device tree")
    offset, stack, root = off_struct, [], None
    while True:
        (token,) = struct.unpack_from(">I", data, offset)
        offset += 4
        if token == FDT_BEGIN_NODE:
            end = data.index(b"\0", offset)
            name = data[offset:end].decode()
            offset = (end + 4) & ~3
            parent = stack[-1] if stack else None
            node = Node("/" if parent is None else parent.path.rstrip("/") + "/" + name)
            if parent is None:
                root = node
            else:
                parent.children.append(node)
            stack.append(node)
        elif token == FDT_END_NODE:
            stack.pop()
        elif token == FDT_PROP:
            length, name_offset = struct.unpack_from(">II", data, offset)
            offset += 8
            name = data[off_strings + name_offset:data.index(b"\0", off_strings + name_offset)]
            stack[-1].props[name.decode()] = data[offset:offset + length]
            offset = (offset + length + 3) & ~3
        elif token == FDT_NOP:
            continue
        elif token == FDT_END:
            return root
        else:
            raise SystemExit(f"{path}: bad token {token}")


def nodes(node):
    yield node
    for child in node.children:
        yield from nodes(child)


def strings(value):
    return [s.decode() for s in value.rstrip(b"\0").split(b"\0")] if value else []


def cells(value):
    return list(struct.unpack(f">{len(value) // 4}I", value))


def compatible(node):
    return strings(node.props.get("compatible", b""))


def enabled(node):
    return strings(node.props.get("status", b"okay"))[0] in ("okay", "ok")


def header_controller(root, family):
    wanted = HEADER[family][0]
    return [n for n in nodes(root) if wanted in compatible(n) and enabled(n)]


def line_numbers(node):
    numbers = {}
    for name, value in node.props.items():
        match = LINE.match(name)
        if match:
            numbers[int(match.group(1))] = cells(value)
    return numbers


def overlay_lines(overlay):
    for node in nodes(overlay):
        if "zentrovia,vornalux" in compatible(node):
            return set(line_numbers(node))
    raise SystemExit("the overlay has no board node")


def check(family, connector, overlay_path, result_path):
    overlay, root = read_tree(overlay_path), read_tree(result_path)
    problems = []
    by_phandle = {cells(n.props["phandle"])[0]: n for n in nodes(root) if "phandle" in n.props}
    boards = [n for n in nodes(root) if "zentrovia,vornalux" in compatible(n)]
    if len(boards) != 1:
        return [f"{len(boards)} board nodes"]
    declared = line_numbers(boards[0])
    if set(declared) != overlay_lines(overlay):
        problems.append(f"lines {sorted(declared)} differ from the overlay's")
    for gpio, value in sorted(declared.items()):
        controller = by_phandle.get(value[0]) if len(value) == 3 else None
        if controller is None or HEADER[family][0] not in compatible(controller):
            where = controller.path if controller else "nothing"
            problems.append(f"vornalux_gp{gpio} refers to {where}, not the header controller")
        elif value[1:] != [gpio, 0]:
            problems.append(f"vornalux_gp{gpio} is line {value[1]} flags {value[2]}")
        elif gpio > LAST_GPIO[connector]:
            problems.append(f"vornalux_gp{gpio} is beyond the {connector}'s lines")
    elements = [n for n in nodes(root) if "zentrovia,atecc" in compatible(n)]
    if len(elements) != 1:
        return problems + [f"{len(elements)} secure elements"]
    bus = elements[0].path.rsplit("/", 1)[0]
    unit = bus.rsplit("@", 1)[-1] if "@" in bus else ""
    if unit not in HEADER[family][1]:
        problems.append(f"the secure element sits under {bus}, not the header's I2C bus")
    if cells(elements[0].props.get("reg", b"")) != [0x60]:
        problems.append("the secure element is not at address 0x60")
    return problems


def main(argv):
    if len(argv) == 3 and argv[0] == "has-header":
        return 0 if header_controller(read_tree(argv[2]), argv[1]) else 1
    if len(argv) == 5 and argv[0] == "check":
        problems = check(*argv[1:])
        for problem in problems:
            print(problem)
        return 1 if problems else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
