#!/usr/bin/env python3
"""Gives a Wine prefix a COM port backed by a pseudo-terminal, then runs a command.

The link $WINEPREFIX/dosdevices/<port> points at the terminal's slave side; this tool keeps the
master side. With --echo every byte written to the port is sent back; with --peer CMD the master
side is the peer program's standard input and output (a chip simulator, for instance).
With --modem-shim LIB the command runs with LIB preloaded (tools/pty/modemshim.c): Wine then
gets modem control on the pseudo-terminal. Start the wineserver before, so only the program
under test carries the shim.
Exit status: the command's. Scripts that run several commands on one port import ComPort.
"""
import argparse
import os
import pty
import shlex
import subprocess
import sys
import threading
import tty


def echo(master: int) -> None:
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            return
        if not data:
            return
        os.write(master, data)


class ComPort:
    """The port while the block runs: the link, the terminal and its echo or peer.

    A port kept over several commands keeps its peer: a chip simulator stays on the line, with
    its clocks running, while the program on the Windows side stops and starts again.
    """

    def __init__(self, prefix, port="com5", echo=False, peer=None):
        self.link = os.path.join(prefix, "dosdevices", port.lower())
        self.echo = echo
        self.peer_command = peer
        self.peer = None

    def __enter__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)  # no line discipline: bytes pass unchanged
        os.makedirs(os.path.dirname(self.link), exist_ok=True)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(self.slave), self.link)
        if self.echo:
            threading.Thread(target=echo, args=(self.master,), daemon=True).start()
        elif self.peer_command:
            # Run directly, not through a shell, so that terminating it ends the peer itself.
            self.peer = subprocess.Popen(shlex.split(self.peer_command), stdin=self.master,
                                         stdout=self.master)
        return self

    def __exit__(self, *_):
        if self.peer is not None:
            self.peer.terminate()
            self.peer.wait()
        if os.path.islink(self.link):
            os.unlink(self.link)
        os.close(self.slave)
        os.close(self.master)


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
