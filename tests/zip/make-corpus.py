#!/usr/bin/env python3
"""Writes the malformed-archive corpus of the zip reader into corpus/: a few sound archives
(stored, deflated, data descriptor, MacBinary, type/creator record, folders) and, from them,
truncated copies and copies with damaged lengths and offsets. Run it again after changing it."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")


def entry(name, data, method=8, extra=b"", descriptor=False):
    return dict(name=name, data=data, method=method, extra=extra, descriptor=descriptor)


def build(entries, comment=b""):
    out, directory, offsets = b"", b"", []
    for e in entries:
        raw = zlib.compress(e["data"])[2:-4] if e["method"] == 8 else e["data"]
        crc = zlib.crc32(e["data"])
        flags = 8 if e["descriptor"] else 0
        local_sizes = (0, 0, 0) if e["descriptor"] else (crc, len(raw), len(e["data"]))
        offsets.append(len(out))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, e["method"], 0, 0x21, *local_sizes,
                           len(e["name"]), len(e["extra"])) + e["name"] + e["extra"] + raw
        if e["descriptor"]:
            out += struct.pack("<IIII", 0x08074B50, crc, len(raw), len(e["data"]))
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x31E, 20, flags, e["method"], 0, 0x21, crc,
                                 len(raw), len(e["data"]), len(e["name"]), len(e["extra"]), 0, 0, 0, 0,
                                 offsets[-1]) + e["name"] + e["extra"]
    start = len(out)
    out += directory
    end = len(out)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(directory), start,
                       len(comment)) + comment
    return bytearray(out), start, end


def macbinary(name, data_fork, rsrc_fork):
    header = bytearray(128)
    header[1] = len(name)
    header[2:2 + len(name)] = name
    header[65:73] = b"TEXTttxt"
    header[83:91] = struct.pack(">II", len(data_fork), len(rsrc_fork))
    header[102:106] = b"mBIN"
    header[122], header[123] = 130, 129
    header[124:126] = struct.pack(">H", crc16(bytes(header[:124])))
    pad = lambda fork: fork + bytes(-len(fork) % 128)
    return bytes(header) + pad(data_fork) + pad(rsrc_fork)


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def zpit(type_, creator, name=b""):
    if name:
        return struct.pack("<HH", 0x2605, 13 + len(name)) + b"ZPIT" + bytes([len(name)]) + name + type_ + creator
    return struct.pack("<HH", 0x2705, 12) + b"ZPIT" + type_ + creator


def main():
    os.makedirs(OUT, exist_ok=True)
    text = b"some text that repeats, " * 20
    sound = {
        "stored": build([entry(b"a.txt", b"hello", 0), entry(b"dir/", b"", 0), entry(b"dir/b", text, 0)]),
        "deflated": build([entry(b"a.txt", text), entry(b"sub/c.txt", bytes(range(256)))], b"comment"),
        "descriptor": build([entry(b"d.txt", text, descriptor=True), entry(b"e", b"x" * 50, descriptor=True)]),
        "macbinary": build([entry(b"mac", macbinary(b"Mac File", b"data fork", b"resource fork"))]),
        "zpit": build([entry(b"typed", b"typed data", 0, zpit(b"TEXT", b"ttxt", b"typed name")),
                       entry(b"plain", b"x", 0, zpit(b"BINA", b"????"))]),
        "traversal": build([entry(b"../up", b"u", 0), entry(b"/abs", b"a", 0), entry(b"a/../../b", b"b", 0)]),
    }
    for name, (data, start, end) in sound.items():
        write(name, data)
        for cut in (len(data) // 3, len(data) // 2, len(data) - 5):
            write(f"{name}-cut{cut}", data[:cut])
        mutations = {
            "count": (end + 8, "<HH", (0xFFFF, 0xFFFF)),
            "dirsize": (end + 12, "<I", (0xFFFFFFF0,)),
            "diroffset": (end + 16, "<I", (0x7FFFFFFF,)),
            "namelen": (start + 28, "<H", (0xFFFF,)),
            "extralen": (start + 30, "<H", (0xFFFF,)),
            "localoffset": (start + 42, "<I", (0xFFFFFFF0,)),
            "size": (start + 24, "<I", (0xFFFFFFFF,)),
            "localnamelen": (26, "<H", (0xFFFF,)),
        }
        for label, (at, fmt, values) in mutations.items():
            damaged = bytearray(data)
            struct.pack_into(fmt, damaged, at, *values)
            write(f"{name}-{label}", damaged)


def write(name, data):
    with open(os.path.join(OUT, name + ".zip"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
