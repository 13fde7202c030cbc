#!/usr/bin/env python3
"""Writes the sample update file shipped in Data/: a Kavri2 header line and 7999 Intel HEX record lines
(two extended linear address records, 7996 data records of 16 bytes covering 124 KiB, and the end-of-file
record), every line ended by CR LF.

Usage: make-sample-update.py [OUTPUT]   (default: Data/Kavri2-sample.kvx beside this repository's root)
"""
import os
import sys

HEADER = "Vaq Systems Kavri2 2.04.17"
DATA_RECORDS = 7996
BYTES_PER_RECORD = 16


def record(record_type, address, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, record_type]) + bytes(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def image_bytes(count):
    # A fixed xorshift sequence, so that every run writes the same file.
    state = 0x2F6E2B1
    for _ in range(count):
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        yield state & 0xFF


def lines():
    yield HEADER
    data = image_bytes(DATA_RECORDS * BYTES_PER_RECORD)
    segment = None
    for index in range(DATA_RECORDS):
        linear = index * BYTES_PER_RECORD
        if linear >> 16 != segment:
            segment = linear >> 16
            yield record(4, 0, [segment >> 8, segment & 0xFF])
        yield record(0, linear & 0xFFFF, [next(data) for _ in range(BYTES_PER_RECORD)])
    yield record(1, 0, [])


def main():
    assert len(HEADER) == 26
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "Data", "Kavri2-sample.kvx")
    with open(output, "wb") as file:
        for line in lines():
            file.write(line.encode("latin-1") + b"\r\n")


if __name__ == "__main__":
    main()
