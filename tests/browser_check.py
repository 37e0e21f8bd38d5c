#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""browser_check.py -- open an SVG picture of gapmap's in headless Chromium and
check that it renders at its stated size and is not blank.

Usage: tests/browser_check.py PICTURE.svg [CHROMIUM]

Takes a screenshot at the picture's stated width and height, then checks that
the screenshot has that size, holds each colour of the legend, and shows more
than one bank row (bands of bank colour down the left edge of the rows).
Chromium is found on PATH (chromium, chromium-browser) unless given.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

SVG = "{http://www.w3.org/2000/svg}"


def read_png(path):
    """Returns (width, height, rows of (r, g, b) tuples) of an 8-bit RGB(A) PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                sys.exit(f"{path}: PNG kind not read here (depth {depth}, colour {colour})")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for x in range(stride):
            a = cur[x - channels] if x >= channels else 0
            b = prev[x]
            c = prev[x - channels] if x >= channels else 0
            if kind == 1:
                cur[x] = (cur[x] + a) & 0xFF
            elif kind == 2:
                cur[x] = (cur[x] + b) & 0xFF
            elif kind == 3:
                cur[x] = (cur[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[x] = (cur[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(cur[x:x + 3]) for x in range(0, stride, channels)])
        prev = cur
    return width, height, rows


def near(p, q, slack=10):
    return all(abs(a - b) <= slack for a, b in zip(p, q))


def rgb(hex_colour):
    return tuple(int(hex_colour[k:k + 2], 16) for k in (1, 3, 5))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    picture = os.path.abspath(sys.argv[1])
    chromium = sys.argv[2] if len(sys.argv) == 3 else (shutil.which("chromium") or shutil.which("chromium-browser"))
    if not chromium:
        sys.exit("chromium not found")
    root = ET.parse(picture).getroot()
    width, height = int(root.get("width")), int(root.get("height"))
    legend = [rgb(r.get("fill")) for r in root.iter(SVG + "rect") if r.get("class") == "swatch"]
    banks = [r for r in root.iter(SVG + "rect") if r.get("class") == "bank"]
    if len(legend) != 4 or len(banks) < 2:
        sys.exit(f"{picture}: {len(legend)} legend colours and {len(banks)} banks, expected 4 and at least 2")

    with tempfile.TemporaryDirectory() as work:
        shot = os.path.join(work, "shot.png")
        argv = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={work}/profile", "--hide-scrollbars",
                f"--window-size={width},{height}", f"--screenshot={shot}", "file://" + picture]
        # Chromium refuses to start as root with its sandbox on.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=True)
        w, h, pixels = read_png(shot)

    if (w, h) != (width, height):
        sys.exit(f"screenshot is {w}x{h}, the picture says {width}x{height}")
    seen = set(p for row in pixels for p in row)
    for colour in legend:
        if not any(near(colour, p) for p in seen):
            sys.exit(f"legend colour #{bytes(colour).hex()} not in the screenshot")
    # Bands of bank colour (anything but the white background) down the rows' left edge.
    x = int(float(banks[0].get("x"))) + 2
    top = int(float(banks[0].get("y")))
    bands, inside = 0, False
    for y in range(top, h):
        filled = not near(pixels[y][x], (255, 255, 255), 4)
        if filled and not inside:
            bands += 1
        inside = filled
    if bands < 2:
        sys.exit(f"{bands} bank rows seen in the screenshot")
    print(f"{os.path.basename(picture)}: {w}x{h}, the 4 legend colours, {bands} bank rows")


if __name__ == "__main__":
    main()
