#!/usr/bin/env python3
"""A scripted GPS chip for tools/pty/comport.py --peer: talks on stdin/stdout.

It answers each identification query (sixteen 0x80, then FF 00 FD C0 00 FC) with
FE 00 FD C0 00 <id, little-endian> FC. --pieces sends the answer in pieces of the given sizes,
PAUSE seconds apart, so the host reads it over several reads. --silent never answers.
--chatty keeps sending 0x55 without pause from the start and never answers. --echo also sends
back what it reads besides the queries (a read that holds a piece of a query is not echoed).
"""
import argparse
import os
import sys
import time

QUERY = bytes([0x80] * 16 + [0xFF, 0x00, 0xFD, 0xC0, 0x00, 0xFC])
CHUNK = bytes([0x55] * 4096)


def answer(chip_id: int) -> bytes:
    return bytes([0xFE, 0x00, 0xFD, 0xC0, 0x00]) + chip_id.to_bytes(4, "little") + bytes([0xFC])


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--chip-id", type=lambda text: int(text, 0), default=0x200D87F1)
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--pieces", help="comma-separated piece sizes of the answer")
    mode.add_argument("--silent", action="store_true")
    mode.add_argument("--chatty", action="store_true")
    parser.add_argument("--pause", type=float, default=0.05, help="seconds between pieces")
    parser.add_argument("--echo", action="store_true", help="echo what is not a query")
    args = parser.parse_args()
    inp, out = sys.stdin.fileno(), sys.stdout.fileno()

    if args.chatty:
        while True:
            os.write(out, CHUNK)

    pieces = [int(p) for p in args.pieces.split(",")] if args.pieces else [10]
    seen = b""
    while True:
        data = os.read(inp, 4096)
        if not data:
            return 0
        seen = (seen + data)[-len(QUERY) * 4:]
        rest = data.replace(QUERY, b"")
        if args.echo and rest and QUERY[0] not in rest:
            os.write(out, rest)
        while QUERY in seen:
            seen = seen[seen.index(QUERY) + len(QUERY):]
            if args.silent:
                continue
            reply, at = answer(args.chip_id), 0
            for size in pieces:
                if at:
                    time.sleep(args.pause)
                os.write(out, reply[at:at + size])
                at += size


if __name__ == "__main__":
    sys.exit(main())
