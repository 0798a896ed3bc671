#!/usr/bin/env python3
"""Gives a Wine prefix a COM port backed by a pseudo-terminal, then runs a command.

The link $WINEPREFIX/dosdevices/<port> points at the terminal's slave side; this tool keeps the
master side. With --echo every byte written to the port is sent back; with --peer CMD the master
side is the peer program's standard input and output (a chip simulator, for instance).
With --modem-shim LIB the command runs with LIB preloaded (tools/pty/modemshim.c): Wine then
gets modem control on the pseudo-terminal. Start the wineserver before, so only the program
under test carries the shim.
Exit status: the command's.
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

    master, slave = pty.openpty()
    tty.setraw(slave)  # no line discipline: bytes pass unchanged
    dosdevices = os.path.join(args.prefix, "dosdevices")
    os.makedirs(dosdevices, exist_ok=True)
    link = os.path.join(dosdevices, args.port.lower())
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(slave), link)

    peer = None
    try:
        if args.echo:
            threading.Thread(target=echo, args=(master,), daemon=True).start()
        elif args.peer:
            # Run directly, not through a shell, so that terminating it ends the peer itself.
            peer = subprocess.Popen(shlex.split(args.peer), stdin=master, stdout=master)
        env = None
        if args.modem_shim:
            env = dict(os.environ)
            preload = [os.path.abspath(args.modem_shim), env.get("LD_PRELOAD", "")]
            env["LD_PRELOAD"] = " ".join(p for p in preload if p)
        return subprocess.call(command, env=env)
    finally:
        if peer is not None:
            peer.terminate()
            peer.wait()
        if os.path.islink(link):
            os.unlink(link)
        os.close(slave)
        os.close(master)


if __name__ == "__main__":
    sys.exit(main())
