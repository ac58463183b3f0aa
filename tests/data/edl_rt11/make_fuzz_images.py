#!/usr/bin/env python3
"""Writes the seed images of the RT-11 fuzz target into fuzz-images/.

Each seed is the target's input: one mode byte (bit 0: a two-sided image of 1440 blocks, else
one-sided of 495; bit 1: a short image, not filled up with zeros), then the image from its
first byte, its trailing zeros left out (the target fills them in again). The volumes hold
this folder's lists:
  cmx_three_lists  one side, one directory segment, three lists and the free area
  gvg_two_segments two sides, entries with extra bytes, the directory going on in segment 2
  gvg_short        the two-sided volume of one segment, cut after its first list
Run it from this folder: ./make_fuzz_images.py
"""
import struct

BLOCK = 512
PERMANENT, EMPTY, END = 0x0400, 0x0200, 0x0800
RAD50 = " ABCDEFGHIJKLMNOPQRSTUVWXYZ$.%0123456789"


def rad50(text):
    value = 0
    for c in text:
        value = value * 40 + RAD50.index(c)
    return value


def name_words(name):
    base, ext = name.split(".")
    base = base.ljust(6)
    ext = ext.ljust(3)
    return [rad50(base[0:3]), rad50(base[3:6]), rad50(ext)]


def offset(two_sided, block):
    if two_sided:
        return block * BLOCK  # sectors in block order, head 0 before head 1 on each track
    track = block // 9
    sector = (track + (1, 3, 5, 7, 9, 2, 4, 6, 8)[block % 9] - 1) % 9 + 1
    return (track * 9 + sector - 1) * BLOCK


def segment(segments, next_segment, extra, data_start, entries, end=True):
    words = [segments, next_segment, 1, extra, data_start]
    for status, name, length in entries:
        names = name_words(name) if name else [0x2020] * 3
        words += [status] + names + [length, 0, 0] + [0] * (extra // 2)
    if end:
        words += [END] + [0] * 6
    assert len(words) <= BLOCK // 2
    return struct.pack("<%dH" % len(words), *words).ljust(BLOCK, b"\0")


def text_blocks(path):
    data = open(path, "rb").read()
    return data + b"\0" * (-len(data) % BLOCK)


def image(two_sided, blocks):
    size = (1440 if two_sided else 495) * BLOCK
    out = bytearray(size)
    for block, data in blocks.items():
        for i in range(0, len(data), BLOCK):
            at = offset(two_sided, block + i // BLOCK)
            out[at:at + BLOCK] = data[i:i + BLOCK]
    return out


def home_block():
    home = bytearray(BLOCK)
    struct.pack_into("<HHH", home, 466, 1, 6, 36521)
    home[496:508] = b"DECRT11A    "
    return bytes(home)


def write(name, mode, img, cut=None):
    data = bytes(img[:cut]) if cut else bytes(img).rstrip(b"\0")
    open("fuzz-images/" + name, "wb").write(bytes([mode]) + data)


lists = {"LIST.EDL": text_blocks("list.edl"), "LISTIN.EDL": text_blocks("listing_in.edl"),
         "SONY.EDL": text_blocks("listing_sony.edl")}
sizes = {n: len(d) // BLOCK for n, d in lists.items()}

# One side: data from block 8, after the single directory segment (blocks 6 and 7).
entries = [(PERMANENT, n, sizes[n]) for n in lists] + [(EMPTY, None, 486 - sum(sizes.values()))]
blocks = {6: segment(1, 0, 0, 8, entries)}
at = 8
for n in lists:
    blocks[at] = lists[n]
    at += sizes[n]
write("cmx_three_lists", 0, image(False, blocks))

# Two sides, four segments: 56 extra bytes make an entry 35 words, so seven fill segment 1 and
# the directory goes on in segment 2 (block 8) with the free area.
first = [(PERMANENT, "LIST.EDL", 1), (EMPTY, None, 2), (PERMANENT, "SONY.EDL", 1)] + \
        [(EMPTY, None, 1)] * 4
used_first = 1 + 2 + 1 + 4
second = [(PERMANENT, "LISTIN.EDL", sizes["LISTIN.EDL"]),
          (EMPTY, None, 1426 - used_first - sizes["LISTIN.EDL"])]
blocks = {1: home_block(), 6: segment(4, 2, 56, 14, first, end=False),
          8: segment(4, 0, 56, 14 + used_first, second),
          14: lists["LIST.EDL"], 17: lists["SONY.EDL"], 14 + used_first: lists["LISTIN.EDL"]}
write("gvg_two_segments", 1, image(True, blocks))

# The two-sided volume of one segment, the image cut right after its first list.
entries = [(PERMANENT, n, sizes[n]) for n in lists] + [(EMPTY, None, 1426 - sum(sizes.values()))]
blocks = {1: home_block(), 6: segment(4, 0, 0, 14, entries)}
at = 14
for n in lists:
    blocks[at] = lists[n]
    at += sizes[n]
write("gvg_short", 3, image(True, blocks), cut=(14 + 1) * BLOCK)
