#!/usr/bin/env python3
"""Gives a Wine prefix a COM port backed by a pseudo-terminal, then runs a command.

The link $WINEPREFIX/dosdevices/<port> points at the terminal's slave side; this tool keeps the
master side. With --echo every byte written to the port is sent back; with --peer CMD the master
side is the peer program's standard input and output (a chip simulator, for instance).
Scripts that give ComPort a LineRelay carry the bytes both ways through it instead, and can fault
them: a silence, or a stretch of corrupted and dropped bytes, from the peer or both ways; such a
port can also be unplugged for a while, the peer running on.
With --modem-shim LIB the command runs with LIB preloaded (tools/pty/modemshim.c): Wine then
gets modem control on the pseudo-terminal. Start the wineserver before, so only the program
under test carries the shim.
Exit status: the command's. Scripts that run several commands on one port import ComPort.
"""
import argparse
import os
import pty
import random
import select
import shlex
import subprocess
import sys
import threading
import time
import tty


def pump(source: int, sink: int, change=lambda data: data) -> None:
    """Copies bytes until either side closes (the echo: the master to itself)."""
    while True:
        try:
            data = os.read(source, 4096)
            if not data:
                return
            os.write(sink, change(data))
        except OSError:
            return


class _Faults:
    """One direction's faults: a silence until a time, a noisy stretch until a time."""

    def __init__(self):
        self.silent_until = 0.0
        self.noisy_until = 0.0
        self.flip_rate = self.drop_rate = 0.0


class LineRelay:
    """The line between the peer and the port, with faults on call: a silence loses every byte for
    a while, as a line that goes dead does; a noisy stretch flips a bit of some bytes and drops
    others. Faults hit the peer's bytes to the port unless asked for both directions; the port's
    bytes reach the peer through to_peer. Seeded, so a run's faults repeat."""

    def __init__(self, seed=1):
        self.random = random.Random(seed)
        self.lock = threading.Lock()
        self.from_peer = _Faults()
        self.toward_peer = _Faults()

    def _directions(self, both):
        return (self.from_peer, self.toward_peer) if both else (self.from_peer,)

    def silence(self, seconds, both=False):
        with self.lock:
            for faults in self._directions(both):
                faults.silent_until = time.monotonic() + seconds

    def corrupt(self, seconds, flip_rate, drop_rate, both=False):
        """Each byte for the next seconds: dropped at drop_rate, else one bit flipped at
        flip_rate; with both, the port's bytes to the peer as well."""
        with self.lock:
            for faults in self._directions(both):
                faults.noisy_until = time.monotonic() + seconds
                faults.flip_rate, faults.drop_rate = flip_rate, drop_rate

    def __call__(self, data: bytes) -> bytes:
        """The peer's bytes as they reach the port."""
        return self._carry(self.from_peer, data)

    def to_peer(self, data: bytes) -> bytes:
        """The port's bytes as they reach the peer."""
        return self._carry(self.toward_peer, data)

    def _carry(self, faults, data):
        now = time.monotonic()
        with self.lock:
            if now < faults.silent_until:
                return b""
            if now >= faults.noisy_until:
                return data
            out = bytearray()
            for byte in data:
                draw = self.random.random()
                if draw < faults.drop_rate:
                    continue
                if draw < faults.drop_rate + faults.flip_rate:
                    byte ^= 1 << self.random.randrange(8)
                out.append(byte)
            return bytes(out)


class ComPort:
    """The port while the block runs: the link, the terminal and its echo or peer.

    A port kept over several commands keeps its peer: a chip simulator stays on the line, with
    its clocks running, while the program on the Windows side stops and starts again.
    """

    def __init__(self, prefix, port="com5", echo=False, peer=None, relay=None):
        self.link = os.path.join(prefix, "dosdevices", port.lower())
        self.echo = echo
        self.peer_command = peer
        self.relay = relay
        self.peer = None
        # Relay mode: the terminal is swapped under this lock; only the thread that reads it
        # closes it, so no read ever meets a closed (or reused) descriptor.
        self.lock = threading.Lock()
        self.unplugging = False
        self.unplugged = threading.Event()
        self.closing = False

    def plug(self):
        """A terminal and the link to it."""
        master, slave = pty.openpty()
        tty.setraw(slave)  # no line discipline: bytes pass unchanged
        os.makedirs(os.path.dirname(self.link), exist_ok=True)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(slave), self.link)
        return master, slave

    def __enter__(self):
        self.master, self.slave = self.plug()
        if self.echo:
            threading.Thread(target=pump, args=(self.master, self.master), daemon=True).start()
        elif self.peer_command and self.relay:
            self.peer = subprocess.Popen(shlex.split(self.peer_command), stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, bufsize=0)
            threading.Thread(target=self.to_port, daemon=True).start()
            threading.Thread(target=self.from_port, daemon=True).start()
        elif self.peer_command:
            # Run directly, not through a shell, so that terminating it ends the peer itself.
            self.peer = subprocess.Popen(shlex.split(self.peer_command), stdin=self.master,
                                         stdout=self.master)
        return self

    def to_port(self):
        """The peer's bytes through the relay to the port; lost while it is unplugged."""
        while True:
            try:
                data = os.read(self.peer.stdout.fileno(), 4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                if self.master is not None:
                    try:
                        os.write(self.master, self.relay(data))
                    except OSError:
                        pass  # the program let go of the port

    def from_port(self):
        """The port's bytes through the relay to the peer; closes the terminal when it is
        unplugged."""
        while not self.closing:
            with self.lock:
                if self.unplugging and self.master is not None:
                    self.drop_terminal()
                    self.unplugged.set()
                master = self.master
            if master is None:
                time.sleep(0.05)
                continue
            ready, _, _ = select.select([master], [], [], 0.1)
            try:
                data = os.read(master, 4096) if ready else b""
            except OSError:
                data = b""  # no program holds the port: wait for one
                time.sleep(0.05)
            if data:
                try:
                    os.write(self.peer.stdin.fileno(), self.relay.to_peer(data))
                except OSError:
                    pass  # the peer has gone: the port's bytes are lost

    def take_terminal(self):
        """Relay mode: the terminal closed and its link gone, by the thread that reads it."""
        self.unplugged.clear()
        with self.lock:
            self.unplugging = True
        self.unplugged.wait()

    def drop_terminal(self):
        if os.path.islink(self.link):
            os.unlink(self.link)
        os.close(self.slave)
        os.close(self.master)
        self.master = self.slave = None

    def unplug(self, seconds):
        """Relay mode: the port goes away for the seconds and comes back under its name, as a
        USB bridge pulled out and put back; the peer runs on (a chip with its clock powered
        apart from the bridge) and what it sends meanwhile is lost. The program that held the
        port finds it failed."""
        assert self.relay is not None, "unplug needs a relay"
        self.take_terminal()
        time.sleep(seconds)
        master, slave = self.plug()
        with self.lock:
            self.unplugging = False
            self.master, self.slave = master, slave

    def __exit__(self, *_):
        if self.peer is not None and self.relay is not None:
            self.take_terminal()
        self.closing = True
        if self.peer is not None:
            self.peer.terminate()
            self.peer.wait()
        with self.lock:
            if self.master is not None:
                self.drop_terminal()


def with_modem_shim(modem_shim, env=None):
    """The environment that preloads the shim (none: env unchanged)."""
    if not modem_shim:
        return env
    env = dict(os.environ if env is None else env)
    preload = [os.path.abspath(modem_shim), env.get("LD_PRELOAD", "")]
    env["LD_PRELOAD"] = " ".join(p for p in preload if p)
    return env


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--prefix", required=True, help="the Wine prefix")
    parser.add_argument("--port", default="com5", help="the port's dosdevices name, e.g. com5")
    mode = parser.add_mutually_exclusive_group()
    mode.add_argument("--echo", action="store_true", help="send back every byte")
    mode.add_argument("--peer", help="a program that talks to the port on stdin/stdout")
    parser.add_argument("--modem-shim", help="a shared object to preload into the command")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("a command to run is required")
    with ComPort(args.prefix, args.port, args.echo, args.peer):
        return subprocess.call(command, env=with_modem_shim(args.modem_shim))


if __name__ == "__main__":
    sys.exit(main())
