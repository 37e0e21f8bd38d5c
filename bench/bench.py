#!/usr/bin/env python3
# SPDX-License-Identifier: Zlib
"""bench.py -- time the programs against the cost of just moving their bytes.

Usage: bench/bench.py [BUILD_DIR] [--runs N] [--keep DIR] [--ips | --bps | --hash | --dat]

Makes a 256 MiB cartridge-shaped image (code, and free stretches of 00 and FF,
aligned and ragged), its first 4 MiB, a 256 MiB patch of 65,535-byte records
and a 48 MiB patch of 1- to 16-byte records mixed with short runs, then times,
interleaved N times (default 7), each as a whole process:
  romgap IMAGE 00 > /dev/null           against  cat IMAGE > /dev/null
  romsum IMAGE > /dev/null              against  cat IMAGE > /dev/null
  patchconv PATCH OUT                   against  cat PATCH > /dev/null  plus  cat OUT > COPY
                                        (OUT replaced whole, as patchconv always does)
  ipsinfo --summary PATCH > /dev/null   against  patchconv PATCH OUT
then, on the image's first 16 MiB, a patch of about 30,000 small records and
a copy with about 30,000 scattered changes:
  ipspatch -o OUT IMAGE PATCH           against  cat IMAGE, cat PATCH  plus  cat OUT > COPY
  ipsdiff IMAGE MODIFIED OUT            against  cat IMAGE, cat MODIFIED  plus  cat OUT > COPY
and prints the median wall times, their ratio and each program's peak memory.

Then, when the common patcher is at ../shared/peers/flips (beside the
repository), ipspatch against its --apply and ipsdiff against its
--create --ips on four pairs of 16 MiB images (30,000 scattered changes of
1 to 8 bytes; 29,537 changed stretches of 1 to 3,000 bytes; different in
every byte; about 40,000 changed stretches with runs among them, a patch of
about 1.1 MB), each pair of runs one after the other so that the machine's
drift falls on both, printing the median of the pairs' ratios and each
program's peak memory beside its limit, and ipsdiff's time beside the floor
of reading both images and writing the patch. --ips runs only that part.

Then it makes BPS patches between the 16 MiB image and a copy with about 30,000
scattered changes and 200 moved blocks, between two 16 MiB images that
differ everywhere, and between 16 MiB of zeros and a copy with 30,000
changes, with romdiff --bps and, when it is at ../shared/peers/flips, the
common patcher's --bps-delta: times, peak memory, patch sizes and their
ratios; and lays each patch made with rompatch, beside the common patcher's
--apply. Then the sizes of both patchers' BPS patches where blocks move,
turn round or repeat (4 KiB blocks reversed; 300 and 50 blocks moved; zeros
with changes; a period-251 pattern). --bps runs only that part.

Then romid --no-dat IMAGE (its CRC-32, MD5, SHA-1 and SHA-256) on a 64 MiB
cartridge-shaped image against md5sum, sha1sum and sha256sum of the same
file one after the other, each run of romid beside a run of the three:
medians, the median of the pairs' ratios, against the floor of 1.0, and
romid's peak memory; then the same on a 4 MiB image, printed only. --hash
runs only that part.

Last, romid on the 4 MiB image with a DAT of 4,000 entries (about 1 MB,
one of them the image), in clrmamepro text and in Logiqx XML, each run
beside romid --no-dat on the same image: the median of the pairs' ratios
less one, what reading the DAT adds, against the ceiling of 0.3; and
patchinfo --dat DAT on a BPS patch beside patchinfo --no-dat, what reading
the DAT alone costs, in milliseconds. --dat runs only that part.
"""

import hashlib
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

MIB = 1 << 20


def make_image(path, size=256 * MIB):
    """Code-like bytes with free stretches of 00 and FF, aligned and ragged."""
    rng = random.Random(1)
    with open(path, "wb") as f:
        pos = 0
        while pos < size:
            code = rng.randrange(16 * 1024, 512 * 1024)
            f.write(os.urandom(min(code, size - pos)))
            pos += min(code, size - pos)
            if pos >= size:
                break
            free = min(rng.randrange(64, 256 * 1024), size - pos)
            if rng.random() < 0.5:
                # End the stretch on a 4 KiB boundary.
                free = min(((pos + free) & ~0xFFF) - pos, size - pos)
                free = max(free, 0)
            f.write(bytes([rng.choice((0x00, 0xFF))]) * free)
            pos += free
        # A LoROM header, so that romsum finds the cartridge: a title, the map
        # byte and a consistent (stale) checksum pair.
        f.seek(0x7FC0)
        f.write(b"CARTKIT BENCH".ljust(21, b" ") + b"\x20")
        f.seek(0x7FC0 + 28)
        f.write(b"\xff\xff\x00\x00")


def record(addr, data):
    return addr.to_bytes(3, "big") + len(data).to_bytes(2, "big") + data


def make_large_patch(path):
    rng = random.Random(2)
    chunk = os.urandom(65535)
    with open(path, "wb") as f:
        f.write(b"PATCH")
        n = (256 * MIB) // (65535 + 5)
        for _ in range(n):
            addr = rng.randrange(0, 0xFF0000)
            if addr == 0x454F46:
                addr += 1
            f.write(record(addr, chunk))
        f.write(b"EOF")


def make_small_patch(path):
    rng = random.Random(3)
    pool = os.urandom(1 << 16)
    parts = [b"PATCH"]
    size = 5
    while size < 48 * MIB:
        addr = rng.randrange(0, 0x454F46)
        if rng.random() < 0.2:
            rec = addr.to_bytes(3, "big") + b"\0\0" + rng.randrange(1, 64).to_bytes(2, "big") + b"\xff"
        else:
            n = rng.randrange(1, 17)
            at = rng.randrange(0, len(pool) - n)
            rec = record(addr, pool[at:at + n])
        parts.append(rec)
        size += len(rec)
    parts.append(b"EOF")
    with open(path, "wb") as f:
        f.write(b"".join(parts))


def make_patch16(path):
    """About 30,000 records of 1 to 16 bytes over 16 MiB, one in five a short
    run, clear of the header at 0x7FC0."""
    rng = random.Random(4)
    pool = os.urandom(1 << 16)
    parts = [b"PATCH"]
    for _ in range(30000):
        addr = rng.randrange(0x8000, 16 * MIB - 64)
        if rng.random() < 0.2:
            parts.append(addr.to_bytes(3, "big") + b"\0\0" + rng.randrange(1, 64).to_bytes(2, "big") + b"\xff")
        else:
            n = rng.randrange(1, 17)
            at = rng.randrange(0, len(pool) - n)
            parts.append(record(addr, pool[at:at + n]))
    parts.append(b"EOF")
    with open(path, "wb") as f:
        f.write(b"".join(parts))


def make_modified16(image16, path):
    """The 16 MiB image with about 30,000 changes of 1 to 8 bytes, scattered."""
    rng = random.Random(5)
    with open(image16, "rb") as f:
        data = bytearray(f.read())
    for _ in range(30000):
        at = rng.randrange(0x8000, len(data) - 8)
        n = rng.randrange(1, 9)
        data[at:at + n] = os.urandom(n)
    with open(path, "wb") as f:
        f.write(data)


def fresh(*paths):
    """Removes output files, so that no run pays for truncating an old one."""
    for path in paths:
        if os.path.exists(path):
            os.remove(path)


def timed(argv, stdout_path=os.devnull):
    """Runs argv with standard output to stdout_path; returns wall seconds.
    romsum's status 1 says a checksum is wrong, which the image's is."""
    with open(stdout_path, "wb") as out:
        start = time.perf_counter()
        status = subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL).returncode
        wall = time.perf_counter() - start
    if status != 0 and not (status == 1 and os.path.basename(argv[0]).startswith("romsum")):
        sys.exit(f"{argv[0]} exited with {status}")
    return wall


def peak_mib(argv):
    """Peak resident memory of argv in MiB, as GNU time reports it. (A child
    of this script would inherit the script's own peak across exec.)"""
    res = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    return int(res.stderr.strip().splitlines()[-1]) / 1024


def make_ips_cases(work):
    """The three pairs of 16 MiB images the IPS programs are timed on beside
    the common patcher: (name, original, modified)."""
    rng = random.Random(21)
    size = 16 * MIB
    base_path = os.path.join(work, "ips-base.sfc")
    cases = []
    if not os.path.exists(base_path):
        with open(base_path, "wb") as f:
            f.write(rng.randbytes(size))
    with open(base_path, "rb") as f:
        base = f.read()

    def changed(name, edit):
        path = os.path.join(work, f"ips-{name}.sfc")
        if not os.path.exists(path):
            data = bytearray(base)
            edit(data)
            with open(path, "wb") as f:
                f.write(data)
        return path

    def scattered(data):
        for _ in range(30000):
            at = rng.randrange(0, size - 8)
            n = rng.randrange(1, 9)
            data[at:at + n] = rng.randbytes(n)

    def stretches(data):
        # Lengths from 1 to 3,000, most of them short.
        for _ in range(29537):
            n = max(1, int(3000 ** (rng.random() ** 2)))
            at = rng.randrange(0, size - n)
            data[at:at + n] = rng.randbytes(n)

    def everywhere(data):
        for k in range(0, size, 1 << 20):
            data[k:k + (1 << 20)] = bytes(b ^ 0x5A for b in data[k:k + (1 << 20)])

    def heavy(data):
        # About 40,000 changed stretches, one in five a run of one value, the
        # others up to 180 bytes of short runs and plain bytes: a patch of
        # about 1.1 MB.
        for _ in range(40000):
            if rng.random() < 0.2:
                n = rng.randrange(9, 200)
                at = rng.randrange(0, size - n)
                data[at:at + n] = bytes([rng.choice((0x00, 0xFF, rng.randrange(256)))]) * n
                continue
            n = max(1, int(180 ** (rng.random() ** 1.2)))
            at = rng.randrange(0, size - n)
            piece = bytearray()
            while len(piece) < n:
                if rng.random() < 0.4:
                    piece += bytes([rng.randrange(256)]) * rng.randrange(2, 14)
                else:
                    piece += rng.randbytes(rng.randrange(1, 9))
            data[at:at + n] = piece[:n]

    cases.append(("30,000 scattered changes", base_path, changed("scattered", scattered)))
    cases.append(("29,537 changed stretches", base_path, changed("stretches", stretches)))
    cases.append(("different in every byte", base_path, changed("everywhere", everywhere)))
    cases.append(("40,000 stretches, runs among them", base_path, changed("heavy", heavy)))
    return cases


def ips_against_peer(build, work, runs):
    """ipspatch and ipsdiff beside the common patcher, when it is there."""
    peer = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..", "shared", "peers",
                        "flips")
    if not os.access(peer, os.X_OK):
        print(f"no common patcher at {os.path.normpath(peer)}: the IPS programs are not timed beside it")
        return
    ipspatch = os.path.join(build, "ipspatch")
    ipsdiff = os.path.join(build, "ipsdiff")
    ours, theirs = os.path.join(work, "ips-ours.out"), os.path.join(work, "ips-theirs.out")
    print(f"IPS beside {os.path.normpath(peer)}: {runs} pairs of runs each, median of the pairs' ratios")

    def paired(label, ours_argv, theirs_argv, limit_mib):
        ratios, t_ours, t_theirs = [], [], []
        for _ in range(runs):
            fresh(ours, theirs)
            a = timed(ours_argv)
            fresh(ours, theirs)
            b = timed(theirs_argv)
            t_ours.append(a)
            t_theirs.append(b)
            ratios.append(a / b)
        fresh(ours, theirs)
        peak_ours = peak_mib(ours_argv)
        fresh(ours, theirs)
        peak_theirs = peak_mib(theirs_argv)
        fresh(ours, theirs)
        print(f"{label:46s} {statistics.median(t_ours) * 1000:7.1f} ms  peer {statistics.median(t_theirs) * 1000:7.1f} ms"
              f"  ratio {statistics.median(ratios):4.2f}  peak {peak_ours:5.1f} MiB (limit {limit_mib:5.1f}),"
              f" peer {peak_theirs:5.1f} MiB", flush=True)

    for name, original, modified in make_ips_cases(work):
        patch = os.path.join(work, "ips-case.ips")
        fresh(patch)
        timed([ipsdiff, original, modified, patch])
        for path in (original, modified, patch):
            timed(["cat", path])
        image_mib = os.path.getsize(original) / MIB
        patch_mib = os.path.getsize(patch) / MIB
        paired(f"ipspatch / --apply, {name}:", [ipspatch, "-o", ours, original, patch],
               [peer, "--apply", patch, original, theirs], image_mib + patch_mib + 8)
        limit = 40 if name.startswith("29,537") else 2 * image_mib + patch_mib + 8
        paired(f"ipsdiff / --create --ips, {name}:", [ipsdiff, original, modified, ours],
               [peer, "--create", "--ips", original, modified, theirs], limit)
        # The floor: reading both images and writing the patch anew.
        copy = os.path.join(work, "ips-copy.out")
        t_floor, t_ours = [], []
        for _ in range(runs):
            fresh(ours, copy)
            t_ours.append(timed([ipsdiff, original, modified, ours]))
            t_floor.append(timed(["cat", original]) + timed(["cat", modified]) + timed(["cat", patch], copy))
        fresh(ours, copy)
        fresh(theirs)
        timed([peer, "--create", "--ips", original, modified, theirs])
        print(f"  patch: {os.path.getsize(patch)} bytes, peer's {os.path.getsize(theirs)};"
              f" ipsdiff {statistics.median(t_ours) / statistics.median(t_floor):4.2f}x the floor"
              f" ({statistics.median(t_floor) * 1000:.1f} ms)", flush=True)
        fresh(theirs)
        fresh(patch)


def make_bps_pair(image, moved_path, other_path):
    """The image's first 16 MiB with about 30,000 scattered changes of 1 to 8
    bytes and 200 blocks of 256 bytes to 64 KiB copied elsewhere in it; and
    its next 16 MiB, which differ from the first everywhere."""
    rng = random.Random(6)
    with open(image, "rb") as f:
        data = bytearray(f.read(16 * MIB))
        other = f.read(16 * MIB)
    for _ in range(200):
        n = rng.randrange(256, 64 * 1024)
        src, dst = rng.randrange(0, len(data) - n), rng.randrange(0, len(data) - n)
        data[dst:dst + n] = data[src:src + n]
    for _ in range(30000):
        at = rng.randrange(0x8000, len(data) - 8)
        n = rng.randrange(1, 9)
        data[at:at + n] = rng.randbytes(n)
    with open(moved_path, "wb") as f:
        f.write(data)
    with open(other_path, "wb") as f:
        f.write(other)


def cartlike(rng, size):
    """size bytes shaped like a cartridge: code and data between runs of 00
    and FF."""
    out = bytearray()
    while len(out) < size:
        out += rng.randbytes(rng.randrange(2 * 1024, 64 * 1024))
        out += bytes([rng.choice((0x00, 0xFF))]) * rng.randrange(16, 8 * 1024)
    return bytes(out[:size])


def moved_blocks(rng, data, count, least, most):
    """data with count blocks of least to most bytes cut out and put back
    elsewhere."""
    data = bytearray(data)
    for _ in range(count):
        n = rng.randrange(least, most + 1)
        at = rng.randrange(0, len(data) - n)
        block = data[at:at + n]
        del data[at:at + n]
        to = rng.randrange(0, len(data))
        data[to:to] = block
    return bytes(data)


def zeros_with_changes(rng, size, changes):
    """size zero bytes with changes short stretches of other bytes."""
    data = bytearray(size)
    for _ in range(changes):
        at = rng.randrange(0, size - 16)
        n = rng.randrange(1, 17)
        data[at:at + n] = rng.randbytes(n)
    return bytes(data)


def make_bps_size_cases(work):
    """Pairs where blocks move, turn round or repeat, for the patches' sizes:
    (label, source, target) each."""
    rng = random.Random(30)
    cases = []
    one = cartlike(rng, MIB)
    blocks = [one[k:k + 4096] for k in range(0, MIB, 4096)]
    cases.append(("4 KiB blocks reversed, 1 MiB", one, b"".join(reversed(blocks))))
    four = cartlike(rng, 4 * MIB)
    cases.append(("300 blocks of 1-50 KB moved, 4 MiB", four, moved_blocks(rng, four, 300, 1000, 50000)))
    cases.append(("50 blocks moved, 1 MiB", one, moved_blocks(rng, one, 50, 1000, 50000)))
    zeros = zeros_with_changes(rng, 4 * MIB, 2000)
    cases.append(("zeros with changes, 4 MiB", bytes(4 * MIB), zeros))
    pattern = bytes(k % 251 for k in range(MIB))
    changed = bytearray(pattern)
    for _ in range(1000):
        at = rng.randrange(0, MIB - 8)
        changed[at:at + rng.randrange(1, 9)] = rng.randbytes(rng.randrange(1, 9))
    cases.append(("period-251 pattern, 1 MiB", pattern, bytes(changed[:MIB])))
    made = []
    for k, (label, source, target) in enumerate(cases):
        s, t = os.path.join(work, f"size{k}_a.bin"), os.path.join(work, f"size{k}_b.bin")
        for path, data in ((s, source), (t, target)):
            with open(path, "wb") as f:
                f.write(data)
        made.append((label, s, t))
    return made


def bench_bps_sizes(build, work, runs):
    """romdiff --bps's patch sizes beside the common patcher's --bps-delta on
    moved, reversed and repeated blocks, with the times of both."""
    romdiff = os.path.join(build, "romdiff")
    flips = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "peers", "flips")
    have_flips = os.access(flips, os.X_OK)
    ours, theirs = os.path.join(work, "ours.bps"), os.path.join(work, "theirs.bps")
    cases = make_bps_size_cases(work)
    for label, source, target in cases:
        t_ours, t_theirs = [], []
        for _ in range(max(1, runs // 2)):
            fresh(ours)
            t_ours.append(timed([romdiff, "--bps", source, target, ours]))
            if have_flips:
                fresh(theirs)
                t_theirs.append(timed([flips, "--create", "--bps-delta", source, target, theirs]))
        line = f"romdiff --bps, {label + ':':36s} patch {os.path.getsize(ours):8d} bytes {statistics.median(t_ours) * 1000:7.1f} ms"
        if have_flips:
            line += (f"  peer {os.path.getsize(theirs):8d} bytes {statistics.median(t_theirs) * 1000:7.1f} ms"
                     f"  ratio {os.path.getsize(ours) / os.path.getsize(theirs):6.4f}")
        print(line, flush=True)
        fresh(source, target)
    fresh(ours, theirs)


def bench_bps_lay(build, flips, source, patch, target, label, runs):
    """Laying the BPS patch just made on its 16 MiB source: rompatch against
    the common patcher's --apply (flips None when it is not there)."""
    rompatch = os.path.join(build, "rompatch")
    ours, theirs = target + ".ours", target + ".theirs"
    t_ours, t_theirs, ratios = [], [], []
    for _ in range(runs):
        fresh(ours)
        t_ours.append(timed([rompatch, "-o", ours, source, patch]))
        if flips:
            fresh(theirs)
            t_theirs.append(timed([flips, "--apply", patch, source, theirs]))
            ratios.append(t_ours[-1] / t_theirs[-1])
    peak = peak_mib([rompatch, "-o", ours, source, patch])
    line = f"rompatch, BPS, 16 MiB, {label}: {statistics.median(t_ours) * 1000:7.1f} ms  peak {peak:6.2f} MiB"
    if flips:
        their_peak = peak_mib([flips, "--apply", patch, source, theirs])
        line += (f"\n  flips --apply:         {statistics.median(t_theirs) * 1000:7.1f} ms  peak {their_peak:6.2f} MiB"
                 f"\n  ratio: time {statistics.median(ratios):4.2f}  peak {peak / their_peak:4.2f}")
    print(line, flush=True)
    fresh(ours, theirs)


def bench_bps_diff(build, work, image, image16, runs):
    """Making BPS patches on 16 MiB images: romdiff --bps against the common
    patcher's --bps-delta, when it lies at ../shared/peers/flips."""
    romdiff = os.path.join(build, "romdiff")
    flips = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "peers", "flips")
    have_flips = os.access(flips, os.X_OK)
    # The .bin names keep the common patcher from taking a copier header off.
    base = os.path.join(work, "bps_source.bin")
    moved = os.path.join(work, "bps_moved.bin")
    other = os.path.join(work, "bps_other.bin")
    ours, theirs = os.path.join(work, "ours.bps"), os.path.join(work, "theirs.bps")
    if not os.path.exists(base):
        with open(image16, "rb") as f, open(base, "wb") as g:
            g.write(f.read())
    zeros, zeros_changed = os.path.join(work, "bps_zeros.bin"), os.path.join(work, "bps_zeros_changed.bin")
    if not (os.path.exists(moved) and os.path.exists(other)):
        make_bps_pair(image, moved, other)
    if not (os.path.exists(zeros) and os.path.exists(zeros_changed)):
        with open(zeros, "wb") as f:
            f.write(bytes(16 * MIB))
        with open(zeros_changed, "wb") as f:
            f.write(zeros_with_changes(random.Random(7), 16 * MIB, 30000))
    for label, source, target in (("30,000 changes, 200 moved blocks", base, moved),
                                  ("differing everywhere", base, other),
                                  ("zeros with 30,000 changes", zeros, zeros_changed)):
        # Each pair of runs one after the other, so that the machine's drift
        # falls on both; the ratio is the median of the pairs'.
        t_ours, t_theirs, ratios = [], [], []
        for _ in range(runs):
            fresh(ours)
            t_ours.append(timed([romdiff, "--bps", source, target, ours]))
            if have_flips:
                fresh(theirs)
                t_theirs.append(timed([flips, "--create", "--bps-delta", source, target, theirs]))
                ratios.append(t_ours[-1] / t_theirs[-1])
        ours_m = statistics.median(t_ours)
        fresh(ours)
        peak = peak_mib([romdiff, "--bps", source, target, ours])
        line = f"romdiff --bps, 16 MiB, {label}: {ours_m * 1000:7.1f} ms  peak {peak:6.2f} MiB  patch {os.path.getsize(ours)} bytes"
        if have_flips:
            theirs_m = statistics.median(t_theirs)
            their_peak = peak_mib([flips, "--create", "--bps-delta", source, target, theirs])
            line += (f"\n  flips --bps-delta:     {theirs_m * 1000:7.1f} ms  peak {their_peak:6.2f} MiB  "
                     f"patch {os.path.getsize(theirs)} bytes\n  ratio: time {statistics.median(ratios):4.2f}  "
                     f"peak {peak / their_peak:4.2f}  patch {os.path.getsize(ours) / os.path.getsize(theirs):6.4f}")
        print(line, flush=True)
        bench_bps_lay(build, flips if have_flips else None, source, ours, target, label, runs)
    for path in (base, moved, other, zeros, zeros_changed, ours, theirs):
        fresh(path)
    bench_bps_sizes(build, work, runs)


def bps_part(build, work, runs):
    """bench_bps_diff with the images it needs."""
    image, image16 = os.path.join(work, "image.sfc"), os.path.join(work, "image16.sfc")
    if not os.path.exists(image):
        print(f"making {image}", flush=True)
        make_image(image)
    if not os.path.exists(image16):
        with open(image, "rb") as f, open(image16, "wb") as g:
            g.write(f.read(16 * MIB))
    for path in (image, image16):
        timed(["cat", path])
    bench_bps_diff(build, work, image, image16, runs)


def part_alone(build, keep, runs, part):
    """One part of the run alone, in a scratch folder of its own beside the
    build (or --keep's, which stays)."""
    work = keep or tempfile.mkdtemp(prefix="cartkit-bench-", dir=os.path.dirname(os.path.abspath(build)))
    os.makedirs(work, exist_ok=True)
    part(build, work, runs)
    if not keep:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)


def bench_hash(build, work, runs):
    """romid's four hashes against coreutils' three programs, on 64 MiB and
    on 4 MiB."""
    romid = os.path.join(build, "romid")
    sums = ["md5sum", "sha1sum", "sha256sum"]
    image64, image4 = os.path.join(work, "hash64.sfc"), os.path.join(work, "hash4.sfc")
    if not os.path.exists(image64):
        print(f"making {image64}", flush=True)
        make_image(image64, 64 * MIB)
    if not os.path.exists(image4):
        with open(image64, "rb") as f, open(image4, "wb") as g:
            g.write(f.read(4 * MIB))
    for path in (image64, image4):
        timed(["cat", path])
    if not os.access(romid, os.X_OK):
        print(f"no romid in {build}: the hashes are not timed")
        return
    print(f"romid's hashes beside md5sum + sha1sum + sha256sum: {runs} pairs of runs each, median of the pairs' ratios")
    for label, image, floor in (("64 MiB", image64, 1.0), ("4 MiB", image4, None)):
        t_ours, t_sums, ratios = [], [], []
        for _ in range(runs):
            ours = timed([romid, "--no-dat", image])
            theirs = sum(timed([program, image]) for program in sums)
            t_ours.append(ours)
            t_sums.append(theirs)
            ratios.append(ours / theirs)
        peak = peak_mib([romid, "--no-dat", image])
        line = (f"romid --no-dat, {label}: {statistics.median(t_ours) * 1000:7.1f} ms  the three sums "
                f"{statistics.median(t_sums) * 1000:7.1f} ms  ratio {statistics.median(ratios):4.2f}")
        if floor is not None:
            line += f" (at most {floor:.1f})"
        print(f"{line}  peak {peak:5.1f} MiB", flush=True)


def make_dats(image, dat_path, xml_path, entries=4000):
    """A DAT of entries games in each form, the image's among them, the
    others made up, each with all four hashes."""
    with open(image, "rb") as f:
        data = f.read()
    rng = random.Random(26)
    games = []
    for k in range(entries):
        if k == entries // 2:
            size, body = len(data), data
        else:
            size, body = rng.randrange(1 << 18, 1 << 22, 1024), rng.randbytes(64)
        crc = zlib.crc32(body) & 0xFFFFFFFF
        games.append((f"Game {k} (USA) (Rev {k % 3})", size, f"{crc:08X}", hashlib.md5(body).hexdigest(),
                      hashlib.sha1(body).hexdigest(), hashlib.sha256(body).hexdigest()))
    with open(dat_path, "w") as f:
        f.write('clrmamepro (\n\tname "Bench - SNES"\n\tversion "1"\n)\n\n')
        for name, size, crc, md5, sha1, sha256 in games:
            f.write(f'game (\n\tname "{name}"\n\tdescription "{name}"\n\trom ( name "{name}.sfc" size {size} '
                    f'crc {crc} md5 {md5} sha1 {sha1} sha256 {sha256} )\n)\n\n')
    with open(xml_path, "w") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" '
                '"http://www.logiqx.com/Dats/datafile.dtd">\n<datafile>\n\t<header>\n\t\t<name>Bench - SNES</name>\n'
                '\t\t<version>1</version>\n\t</header>\n')
        for name, size, crc, md5, sha1, sha256 in games:
            f.write(f'\t<game name="{name}">\n\t\t<description>{name}</description>\n\t\t<rom name="{name}.sfc" '
                    f'size="{size}" crc="{crc.lower()}" md5="{md5}" sha1="{sha1}" sha256="{sha256}" '
                    f'status="verified"/>\n\t</game>\n')
        f.write("</datafile>\n")


def bench_dat(build, work, runs):
    """What reading a DAT of 4,000 entries adds to romid's report on a 4 MiB
    image, in both forms."""
    romid = os.path.join(build, "romid")
    image4 = os.path.join(work, "dat4.sfc")
    dat, xml = os.path.join(work, "bench.dat"), os.path.join(work, "bench.xml")
    if not os.path.exists(image4):
        with open(image4, "wb") as f:
            f.write(random.Random(4).randbytes(4 * MIB))
    if not os.path.exists(dat) or not os.path.exists(xml):
        make_dats(image4, dat, xml)
    # patchinfo reads the DAT for any BPS patch, a damaged one too: the
    # difference is the DAT's reading alone.
    patchinfo = os.path.join(build, "patchinfo")
    patch = os.path.join(work, "dat.bps")
    with open(patch, "wb") as f:
        f.write(b"BPS1\x80\x80\x80" + bytes(12))
    for label, path in (("clrmamepro", dat), ("XML", xml)):
        t_dat, t_none = [], []
        for _ in range(runs):
            t_dat.append(timed([patchinfo, "--dat", path, patch]))
            t_none.append(timed([patchinfo, "--no-dat", patch]))
        added = statistics.median(a - b for a, b in zip(t_dat, t_none))
        peak = peak_mib([patchinfo, "--dat", path, patch])
        print(f"patchinfo --dat ({label}): reading the DAT takes {added * 1000:5.1f} ms  peak {peak:5.1f} MiB", flush=True)
    if not os.access(romid, os.X_OK):
        print(f"no romid in {build}: the DATs are not timed")
        return
    print(f"romid with a DAT of 4,000 entries beside romid --no-dat, 4 MiB image: {runs} pairs of runs each, "
          "median of the pairs' ratios less one")
    for label, path in (("clrmamepro", dat), ("XML", xml)):
        t_dat, t_none, ratios = [], [], []
        for _ in range(runs):
            with_dat = timed([romid, "--dat", path, image4])
            without = timed([romid, "--no-dat", image4])
            t_dat.append(with_dat)
            t_none.append(without)
            ratios.append(with_dat / without)
        peak = peak_mib([romid, "--dat", path, image4])
        print(f"romid --dat ({label}, {os.path.getsize(path) / 1e6:.1f} MB): {statistics.median(t_dat) * 1000:7.1f} ms  "
              f"--no-dat {statistics.median(t_none) * 1000:7.1f} ms  adds {statistics.median(ratios) - 1:4.2f} "
              f"(at most 0.3)  peak {peak:5.1f} MiB", flush=True)


def main():
    args = sys.argv[1:]
    runs = 7
    keep = None
    only_ips = "--ips" in args
    if only_ips:
        args.remove("--ips")
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    if "--keep" in args:
        i = args.index("--keep")
        keep = args[i + 1]
        del args[i:i + 2]
    only_bps = "--bps" in args
    if only_bps:
        args.remove("--bps")
    only_hash = "--hash" in args
    if only_hash:
        args.remove("--hash")
    only_dat = "--dat" in args
    if only_dat:
        args.remove("--dat")
    build = args[0] if args else "build"
    if only_dat:
        part_alone(build, keep, runs, bench_dat)
        return
    if only_hash:
        part_alone(build, keep, runs, bench_hash)
        return
    if only_bps:
        part_alone(build, keep, runs, bps_part)
        return
    if only_ips:
        part_alone(build, keep, runs, ips_against_peer)
        return
    romgap = os.path.join(build, "romgap")
    romsum = os.path.join(build, "romsum")
    patchconv = os.path.join(build, "patchconv")
    ipsinfo = os.path.join(build, "ipsinfo")
    ipspatch = os.path.join(build, "ipspatch")
    ipsdiff = os.path.join(build, "ipsdiff")

    work = keep or tempfile.mkdtemp(prefix="cartkit-bench-", dir=os.path.dirname(os.path.abspath(build)))
    os.makedirs(work, exist_ok=True)
    image = os.path.join(work, "image.sfc")
    image4 = os.path.join(work, "image4.sfc")
    large = os.path.join(work, "large.ips")
    small = os.path.join(work, "small.ips")
    for path, make in ((image, make_image), (large, make_large_patch), (small, make_small_patch)):
        if not os.path.exists(path):
            print(f"making {path}", flush=True)
            make(path)
    if not os.path.exists(image4):
        with open(image, "rb") as f, open(image4, "wb") as g:
            g.write(f.read(4 * MIB))
    image16 = os.path.join(work, "image16.sfc")
    patch16 = os.path.join(work, "patch16.ips")
    modified16 = os.path.join(work, "modified16.sfc")
    if not os.path.exists(image16):
        with open(image, "rb") as f, open(image16, "wb") as g:
            g.write(f.read(16 * MIB))
    if not os.path.exists(patch16):
        make_patch16(patch16)
    if not os.path.exists(modified16):
        make_modified16(image16, modified16)
    out = os.path.join(work, "out.zuv")
    copy = os.path.join(work, "copy.zuv")

    # Warm the page cache.
    for path in (image, image4, large, small, image16, patch16, modified16):
        timed(["cat", path])

    print(f"{runs} interleaved runs each, median wall time")

    def against(label, prog_argv, base_argv, prog_out=os.devnull):
        t_base, t_prog = [], []
        for _ in range(runs):
            t_base.append(timed(base_argv))
            t_prog.append(timed(prog_argv, prog_out))
        base_m, prog_m = statistics.median(t_base), statistics.median(t_prog)
        peak = peak_mib(prog_argv)
        print(f"{label:34s} {prog_m * 1000:7.1f} ms  {os.path.basename(base_argv[0]):9s} {base_m * 1000:7.1f} ms  "
              f"ratio {prog_m / base_m:4.2f}  peak {peak:5.2f} MiB", flush=True)

    against("romgap IMAGE 00, 256 MiB:", [romgap, image, "00"], ["cat", image])
    against("romgap IMAGE 00, first 4 MiB:", [romgap, image4, "00"], ["cat", image4])
    against("romsum IMAGE, 256 MiB:", [romsum, image], ["cat", image])

    for name, patch in (("large records", large), ("small records", small)):
        t_floor, t_prog = [], []
        for _ in range(runs):
            fresh(out)
            t_prog.append(timed([patchconv, patch, out]))
            fresh(copy)
            t_floor.append(timed(["cat", patch]) + timed(["cat", out], copy))
        floor_m, prog_m = statistics.median(t_floor), statistics.median(t_prog)
        fresh(out)
        peak = peak_mib([patchconv, patch, out])
        label = f"patchconv, {name} ({os.path.getsize(patch) / MIB:.0f} MiB):"
        print(f"{label:34s} {prog_m * 1000:7.1f} ms  cat+cat   {floor_m * 1000:7.1f} ms  "
              f"ratio {prog_m / floor_m:4.2f}  peak {peak:5.2f} MiB", flush=True)

    t_conv, t_info = [], []
    for _ in range(runs):
        t_conv.append(timed([patchconv, small, out]))
        t_info.append(timed([ipsinfo, "--summary", small]))
    conv_m, info_m = statistics.median(t_conv), statistics.median(t_info)
    peak = peak_mib([ipsinfo, "--summary", small])
    label = f"ipsinfo --summary, small records:"
    print(f"{label:34s} {info_m * 1000:7.1f} ms  patchconv {conv_m * 1000:7.1f} ms  "
          f"ratio {info_m / conv_m:4.2f}  peak {peak:5.2f} MiB")

    def against_moving(label, prog_argv, inputs, result):
        """prog_argv against reading inputs and writing result's bytes anew."""
        t_floor, t_prog = [], []
        for _ in range(runs):
            fresh(result)
            t_prog.append(timed(prog_argv))
            fresh(copy)
            t_floor.append(sum(timed(["cat", path]) for path in inputs) + timed(["cat", result], copy))
        floor_m, prog_m = statistics.median(t_floor), statistics.median(t_prog)
        fresh(result)
        peak = peak_mib(prog_argv)
        print(f"{label:34s} {prog_m * 1000:7.1f} ms  cat+cat   {floor_m * 1000:7.1f} ms  "
              f"ratio {prog_m / floor_m:4.2f}  peak {peak:5.2f} MiB", flush=True)

    laid = os.path.join(work, "laid.sfc")
    made = os.path.join(work, "made.ips")
    against_moving("ipspatch, 16 MiB, 30,000 records:", [ipspatch, "-o", laid, image16, patch16], (image16, patch16), laid)
    against_moving("ipsdiff, 16 MiB, 30,000 changes:", [ipsdiff, image16, modified16, made], (image16, modified16), made)
    print(f"ipsdiff's patch: {os.path.getsize(made) if os.path.exists(made) else 0} bytes")

    ips_against_peer(build, work, runs)

    bench_bps_diff(build, work, image, image16, runs)

    bench_hash(build, work, runs)

    bench_dat(build, work, runs)

    fresh(out, copy, laid, made)
    if not keep:
        for name in os.listdir(work):
            os.remove(os.path.join(work, name))
        os.rmdir(work)


if __name__ == "__main__":
    main()
