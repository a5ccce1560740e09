"""What the Python tests that mount the simulator share: waiting, the board's image facts
and firmware files in Intel HEX."""
import os
import random
import re
import time

WAIT_S = 60  # upper bound of any wait for something that must happen
_FACTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "sim",
                      "board_facts", "firmware_image.h")


def wait_for(condition, what, timeout=WAIT_S):
    """The condition's first true value, looked at every 50 ms."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def image_fact(name):
    """A number of sim/board_facts/firmware_image.h (FIRMWARE_MODEL_TAG_ADDRESS ...)."""
    with open(_FACTS) as header:
        return int(re.search(name + r" = (0x[0-9A-Fa-f]+|\d+),", header.read()).group(1), 0)


def intel_hex(image):
    """Intel HEX data records of 16 bytes and the end-of-file record."""
    lines = []
    for address in range(0, len(image), 16):
        chunk = image[address:address + 16]
        record = bytes([len(chunk), address >> 8, address & 0xFF, 0]) + chunk
        lines.append(":" + record.hex().upper() + "%02X" % (-sum(record) & 0xFF))
    return "\n".join(lines + [":00000001FF"]) + "\n"


def firmware_file(path, size, model=7):
    """A random image of size bytes tagged for model, written to path; the image."""
    image = bytearray(random.Random(size).randbytes(size))
    image[image_fact("FIRMWARE_MODEL_TAG_ADDRESS")] = model
    with open(path, "w") as f:
        f.write(intel_hex(bytes(image)))
    return bytes(image)
