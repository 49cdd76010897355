#!/usr/bin/env python3
"""Packs named files into the resource block that device.so carries: the data back to back, then a directory
of 64 entries of 56 bytes (name, offset, size, flags; little-endian). Used entries are packed at the high end in
the order given, offsets are relative to the block start, and the last entry bears the end marker with the
length of the whole block."""
import struct
import sys

ENTRIES = 64
ENTRY = struct.Struct("<32sQQQ")
MARKER = b"@!@vtx@!@"
RELATIVE = 1


def pack(pairs):
    if len(pairs) > ENTRIES - 1:
        raise SystemExit("too many resources")
    data = b""
    used = []
    for name, path in pairs:
        raw = name.encode("ascii")
        if not raw or len(raw) > 31:
            raise SystemExit("bad resource name: %s" % name)
        with open(path, "rb") as source:
            blob = source.read()
        used.append((raw, len(data), len(blob)))
        data += blob
    directory = [ENTRY.pack(b"", 0, 0, 0)] * ENTRIES
    first = ENTRIES - 1 - len(used)
    for index, (raw, offset, size) in enumerate(used):
        directory[first + index] = ENTRY.pack(raw, offset, size, 0)
    length = len(data) + ENTRIES * ENTRY.size
    directory[ENTRIES - 1] = ENTRY.pack(MARKER, 0, length, RELATIVE)
    return data + b"".join(directory)


def main(argv):
    if len(argv) < 3:
        raise SystemExit("usage: vtx_resource_pack.py OUTPUT NAME=FILE...")
    pairs = [item.split("=", 1) for item in argv[2:]]
    block = pack(pairs)
    with open(argv[1], "wb") as output:
        output.write(block)


if __name__ == "__main__":
    main(sys.argv)
