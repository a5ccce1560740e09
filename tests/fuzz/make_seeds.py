#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/corpus/<target>/.

The firmware seeds are Intel HEX files made by srec_cat (Debian package srecord) from
short images; the others are hand-built inputs in each target's layout (see the comment at
the top of each *_fuzz.cpp). Run again to rebuild them. The corpus folders also hold inputs
a fuzzing run added (named by their SHA-1, from FUZZ_MERGE=1 scripts/fuzz.sh) and, under
descriptive names, inputs that once broke an invariant; this script leaves both alone.
"""
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CUT = b"\xff"  # the firmware target's write() boundary


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def srec_hex(image, offset):
    """Intel HEX of `image` placed at `offset`, as srec_cat writes it."""
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(bytes(image))
        path = f.name
    try:
        out = subprocess.run(["srec_cat", path, "-binary", "-offset", str(offset), "-o", "-",
                              "-intel"], check=True, capture_output=True).stdout
    finally:
        os.unlink(path)
    return out


def firmware_seeds():
    rng = random.Random(7)
    # From the model tag (index 1470) to index 1600: the head block and two body blocks.
    image = [rng.randrange(256) for _ in range(1600 - 1470 + 1)]
    image[0] = 7
    hex_text = srec_hex(image, 1470)
    clean = b"\x00\x00"  # no wire fault
    put("fw_intake", "short_image", clean + hex_text)
    put("fw_intake", "short_image_crlf", clean + hex_text.replace(b"\n", b"\r\n"))
    pieces, at = [], 0
    while at < len(hex_text):
        n = rng.randrange(1, 40)
        pieces.append(hex_text[at:at + n])
        at += n
    put("fw_intake", "short_image_cut", clean + CUT.join(pieces))
    for kind in range(1, 7):
        put("fw_intake", "short_image_fault%d" % kind, bytes([kind, 3]) + hex_text)
    image[0] = 5
    put("fw_intake", "wrong_model", clean + srec_hex(image, 1470))
    records = [b":020000040000FA", b":0400000300001234B3", b":020000021000EC",
               b":10FFF0000102030405060708090a0b0c0d0e0f1078", b":00000005FB",
               b":0100000000FF", b":", b":00000001FF"]
    put("fw_intake", "odd_records", clean + b"\n".join(records) + b"\n")


def settings_seeds():
    # file index, read (odd) or write (even), delay, reply length, reply, text
    timeout, version, mode = 8, 16, 0
    put("settings", "read_timeout", bytes([timeout, 1, 0, 8]) + b"XWH00030")
    put("settings", "write_timeout", bytes([timeout, 0, 0, 8]) + b"XWH00030" + b"30\n")
    put("settings", "read_version", bytes([version, 1, 0, 9]) + b"XFW4.02.7")
    put("settings", "write_mode_lower", bytes([mode, 0, 0, 4]) + b"XSMA" + b"a \r\n")
    put("settings", "read_signed", bytes([timeout, 1, 4, 8]) + b"XWH-0030")


def lines_seeds():
    # operation, length, text; operation % 5: status, blink, minimum time, button, reads
    def op(code, text=b""):
        return bytes([code, len(text)]) + text
    put("lines", "status", op(0, b"on") + op(5, b"toggle") + op(10, b"off\n") + op(4))
    put("lines", "blink", op(1, b"10 5 3") + op(1, b"20,0") + op(1, b"-5") + op(4))
    put("lines", "debounce", op(2, b"20\n") + op(3 + 5 + 10 * 6) + op(4) + op(3 + 10 * 8) + op(4))


def identity_seeds():
    # choice (model text, fallback), delay, answer length, answer, [model text]
    put("identity", "v4_model7", bytes([0, 0, 9]) + b"XFW4.02.7")
    put("identity", "v3_six_bytes", bytes([0, 0, 6]) + b"XFW3.5")
    put("identity", "eight_bytes", bytes([0, 2, 8]) + b"XFW4.2.7")
    put("identity", "fallback", bytes([4, 0, 0]))
    put("identity", "model_text", bytes([3, 0, 9]) + b"XFW5.01.9" +
        b"Raspberry Pi Compute Module 5 Rev 1.0")


def atecc_crc(data):
    crc = 0
    for byte in data:
        for bit in range(8):
            data_bit = (byte >> bit) & 1
            crc_bit = (crc >> 15) & 1
            crc = (crc << 1) & 0xFFFF
            if data_bit != crc_bit:
                crc ^= 0x8005
    return crc


def atecc_seeds():
    rng = random.Random(5)
    config = bytes([0x01, 0x23, 0x0A, 0x0B] + [rng.randrange(256) for _ in range(28)])
    body = bytes([35]) + config
    crc = atecc_crc(body)
    answer = body + bytes([crc & 0xFF, crc >> 8])
    assert atecc_crc(bytes([0x07, 0x02, 0x80, 0x00, 0x00])) == 0xAD09
    put("atecc", "first_attempt", bytes([0]) + answer)
    bad = answer[:33] + bytes([answer[34], answer[33]])
    put("atecc", "third_attempt", (bytes([0]) + bad) * 2 + bytes([0]) + answer)
    put("atecc", "short_reads", bytes([0x20]) + answer + bytes([0x30]) + answer)


def main():
    firmware_seeds()
    settings_seeds()
    lines_seeds()
    identity_seeds()
    atecc_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
