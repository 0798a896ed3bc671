#!/usr/bin/env python3
"""The line relay faults the peer's bytes to the port by default and the port's bytes to the peer
as well when asked, through a real pseudo-terminal port and peer."""
import importlib.util
import os
import shlex
import sys
import tempfile
import time
import unittest

COMPORT = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "pty", "comport.py")
SPEC = importlib.util.spec_from_file_location("comport", COMPORT)
comport = importlib.util.module_from_spec(SPEC)
SPEC.loader.exec_module(comport)

MESSAGE = bytes(range(256)) * 4
WAIT_S = 10  # for bytes that all come back
FAULTED_S = 1.5  # for bytes a fault keeps some of


def read_until(fd, count, deadline_s):
    """What the port gives back within the deadline, up to count bytes."""
    got = b""
    deadline = time.monotonic() + deadline_s
    os.set_blocking(fd, False)
    while len(got) < count and time.monotonic() < deadline:
        try:
            got += os.read(fd, 4096)
        except BlockingIOError:
            time.sleep(0.01)
    return got


class LineRelayBothWays(unittest.TestCase):
    def exchange(self, fault=None):
        """The message written to the port under a fault: what the peer read and what came
        back (the peer echoes)."""
        with tempfile.TemporaryDirectory() as prefix:
            heard = os.path.join(prefix, "heard")
            relay = comport.LineRelay(seed=3)
            faulted = fault is not None
            if faulted:
                fault(relay)
            peer = "sh -c " + shlex.quote("exec tee " + shlex.quote(heard))
            with comport.ComPort(prefix, "com5", peer=peer, relay=relay) as port:
                fd = os.open(port.link, os.O_RDWR | os.O_NOCTTY)
                try:
                    os.write(fd, MESSAGE)
                    back = read_until(fd, len(MESSAGE), FAULTED_S if faulted else WAIT_S)
                finally:
                    os.close(fd)
            with open(heard, "rb") as f:
                return f.read(), back

    def test_a_clean_line_carries_the_bytes_both_ways(self):
        heard, back = self.exchange()
        self.assertEqual(heard, MESSAGE)
        self.assertEqual(back, MESSAGE)

    def test_faults_hit_the_peers_bytes_only_unless_both_ways(self):
        cases = [
            ("noise from the peer", lambda r: r.corrupt(30, 0.5, 0.2), True, False),
            ("noise both ways", lambda r: r.corrupt(30, 0.5, 0.2, both=True), False, False),
            ("silence from the peer", lambda r: r.silence(30), True, False),
            ("silence both ways", lambda r: r.silence(30, both=True), False, False),
        ]
        for what, fault, peer_hears_all, port_gets_all in cases:
            with self.subTest(what):
                heard, back = self.exchange(fault)
                self.assertEqual(heard == MESSAGE, peer_hears_all, heard[:16])
                self.assertEqual(back == MESSAGE, port_gets_all, back[:16])
                if not peer_hears_all and "noise" in what:
                    # dropped and flipped, not lost: most bytes still reach the peer
                    self.assertGreater(len(heard), len(MESSAGE) // 2)


if __name__ == "__main__":
    sys.exit(unittest.main())
