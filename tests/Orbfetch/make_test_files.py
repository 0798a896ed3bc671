#!/usr/bin/env python3
"""Writes the downloader's test files: predicted-orbit files whose header digest is Python's
MD5 of the body, and plain files with their MD5 digests in digests.txt.

Usage: make_test_files.py OUTPUT_FOLDER
"""
import hashlib
import os
import struct
import sys

MAGIC = 0x00DECAFF
HEADER_BYTES = 28
ORBIT_TAG = 0x00BBCC00
OTHER_TAG = 0x00AA0001
TRAILER_TAG = 0x00AA00FF


def block(tag, payload, length=None):
    return struct.pack('<II', tag, len(payload) if length is None else length) + payload


def orbit_payload(method, times, index_entries=0, record_count=None):
    payload = struct.pack('<II', 0x12345678, method)
    if method == 1:
        payload += struct.pack('<I', index_entries) + bytes(range(8)) * index_entries
    else:
        payload += struct.pack('<I', 0xDEADBEEF)  # skipped by method 0
    payload += struct.pack('<I', len(times) if record_count is None else record_count)
    for t in times:
        payload += struct.pack('<II', t, 0x55AA55AA)
    return payload


def xeo(blocks, trailer=True, end_bound=None):
    """Header, blocks and a trailing block; the walk's bound L is the trailer's start."""
    body = b''.join(blocks)
    bound = HEADER_BYTES + len(body) if end_bound is None else end_bound
    if trailer:
        body += block(TRAILER_TAG, b'signature')
    header = struct.pack('<III', MAGIC, bound, 1) + hashlib.md5(body).digest()
    return header + body


def with_changed_byte(data, offset):
    changed = bytearray(data)
    changed[offset] ^= 0x01
    return bytes(changed)


def xeo_files():
    other = block(OTHER_TAG, b'\x01' * 12)
    method0 = xeo([other, block(ORBIT_TAG, orbit_payload(0, [1000000000, 1000003600, 1000086400]))])
    return {
        'method0.dat': method0,
        'method1.dat': xeo([block(ORBIT_TAG, orbit_payload(1, [1300000000, 1300172800], 3))]),
        'gps_epoch.dat': xeo([block(ORBIT_TAG, orbit_payload(0, [0, 604800]))]),
        'single_record.dat': xeo([block(ORBIT_TAG, orbit_payload(0, [1000000000]))]),
        'changed_byte.dat': with_changed_byte(method0, len(method0) - 20),
        'method2.dat': xeo([block(ORBIT_TAG, orbit_payload(2, [1000000000]))]),
        'no_orbit_block.dat': xeo([other, block(OTHER_TAG, b'')]),
        'short_header.dat': struct.pack('<III', MAGIC, 100, 1) + b'\x00' * 8,
        'length_fffffff8.dat': xeo([block(OTHER_TAG, b'\x02' * 16, 0xFFFFFFF8)], end_bound=0x7FFFFFFF),
        'length_past_end.dat': xeo([block(OTHER_TAG, b'\x02' * 16, 1000)], end_bound=0x7FFFFFFF),
        'bound_past_end.dat': xeo([other, block(OTHER_TAG, b'')], end_bound=0xFFFFFFFF),
        'zero_length_at_end.dat': xeo([other, block(OTHER_TAG, b'')], trailer=False, end_bound=5000),
        'huge_record_count.dat': xeo([block(ORBIT_TAG, orbit_payload(0, [1, 2], record_count=0xFFFFFFFF))]),
        'huge_index_count.dat': xeo([block(ORBIT_TAG, orbit_payload(1, [1, 2], 0))[:16] + struct.pack('<I', 0x40000000)]),
        'no_records.dat': xeo([block(ORBIT_TAG, orbit_payload(0, []))]),
    }


def hash_files():
    # Sizes around the 4096-byte read chunk.
    return {'hash_%d.bin' % n: bytes((i * 7 + 3) & 0xFF for i in range(n)) for n in (0, 1, 4095, 4096, 4097)}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in {**xeo_files(), **hash_files()}.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
    with open(os.path.join(folder, 'digests.txt'), 'w') as f:
        for name, data in sorted(hash_files().items()):
            f.write('%s %s\n' % (name, hashlib.md5(data).hexdigest()))


if __name__ == '__main__':
    main()
