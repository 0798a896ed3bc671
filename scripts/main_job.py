#!/usr/bin/env python3
"""The main job (scripts/main-job): Navtask.exe under Wine against the chip simulator."""
import argparse
import glob
import importlib.machinery
import importlib.util
import os
import shlex
import signal
import socket
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(TOP, "build", "win64")
PREFIX = os.path.join(BUILD, "wineprefix-mainjob")
WINE_TOOLS = os.path.join(TOP, "tools", "wine")
NV_FILE = os.path.join(PREFIX, "drive_c", "ProgramData", "Vantrel", "Navtask", "vndata.bin")
DEFAULT_SECONDS = 120  # a cold start on the simulated sky fixes after about 40 s
INTERRUPTED = 130  # the shell's status for a command ended by Ctrl-C


class Stopped(Exception):
    """Ctrl-C before the job ran: the step under way was finished or undone."""


class CtrlC:
    """Counts Ctrl-C from the first line on, so no step is cut off by a traceback.

    Every child runs in a session of its own: the terminal's Ctrl-C reaches this program only,
    and each step decides what it means for its child.
    """

    def __init__(self):
        self.count = 0
        signal.signal(signal.SIGINT, self.caught)

    def caught(self, *_):
        self.count += 1

    def run(self, command, what, finish):
        """Runs a preparation step to its end. On Ctrl-C a step that must not be left half-done
        (finish) goes on, and a second Ctrl-C ends it (the step then undoes itself); any other
        step ends at once. Raises Stopped after an interrupted step, CalledProcessError when the
        step failed by itself."""
        seen = self.count
        child = subprocess.Popen(command, cwd=TOP, start_new_session=True,
                                 stdout=subprocess.DEVNULL if what == "the build" else None)
        told = False
        while child.poll() is None:
            time.sleep(0.1)
            if self.count == seen:
                continue
            if finish and self.count == seen + 1:
                if not told:
                    print(f"main-job: finishing {what} first (Ctrl-C again to abandon it)",
                          flush=True)
                    told = True
                continue
            os.killpg(child.pid, signal.SIGTERM)
            child.wait()
        if self.count != seen:
            raise Stopped(what)
        if child.returncode != 0:
            raise subprocess.CalledProcessError(child.returncode, command)


def load_harness():
    path = os.path.join(TOP, "tests", "Navtask", "e2e", "navtask-e2e")
    loader = importlib.machinery.SourceFileLoader("navtask_e2e", path)
    spec = importlib.util.spec_from_loader("navtask_e2e", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def setup(ctrl_c):
    """The setup's own test of what is missing; the setup itself only when something is."""
    check = subprocess.run([os.path.join(TOP, "scripts", "setup"), "--check"], cwd=TOP,
                           start_new_session=True, stdout=subprocess.PIPE, text=True)
    if check.returncode == 0:
        return
    print(check.stdout, end="")
    print("main-job: running scripts/setup first", flush=True)
    ctrl_c.run([os.path.join(TOP, "scripts", "setup")], "the setup", finish=True)


def build(ctrl_c):
    if not os.path.isfile(os.path.join(BUILD, "CMakeCache.txt")):
        ctrl_c.run(["cmake", "--preset", "win64"], "the build", finish=False)
    ctrl_c.run(["cmake", "--build", "--preset", "win64", "--target", "Navtask", "NavtaskSend",
                "modem_shim", "vnchipsim_native"], "the build", finish=False)


def prepare_prefix(ctrl_c):
    # A server left by a killed run would refuse this run's own.
    stop_wine()
    ctrl_c.run([os.path.join(WINE_TOOLS, "wine-prefix"), PREFIX], "the Wine prefix", finish=True)
    ctrl_c.run([os.path.join(WINE_TOOLS, "wine-server"), "start", PREFIX], "the Wine server",
               finish=True)


def stop_wine():
    if os.path.isdir(PREFIX):
        subprocess.run([os.path.join(WINE_TOOLS, "wine-server"), "stop", PREFIX],
                       start_new_session=True)


def expectation(seconds):
    if os.path.exists(NV_FILE):
        start = "a start from the NV file left by an earlier run: expect a fix within seconds"
    else:
        start = ("a cold start (no NV file yet): expect no fix for about 40 s; later runs start "
                 "from the NV file and fix within seconds")
    return f"main-job: runs {seconds:g} s, {start}"


def run_job(ctrl_c, options):
    e2e = load_harness()
    args = argparse.Namespace(
        wine_run=os.path.join(WINE_TOOLS, "wine-run"),
        wine_server=os.path.join(WINE_TOOLS, "wine-server"),
        prefix=PREFIX,
        navtask=os.path.join(BUILD, "Navtask", "Navtask.exe"),
        send=os.path.join(BUILD, "tests", "NavtaskSend.exe"),
        workdir=os.path.join(BUILD, "main-job"))
    os.makedirs(args.workdir, exist_ok=True)
    h = e2e.Harness(args)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", options.udp))
    udp.settimeout(0.2)
    h.fixture(udp_port=udp.getsockname()[1], com_port=r"\\.\COM5")
    job = h.windows_path(h.write_job("main-job.xml", e2e.PERIODIC_JOB))
    if ctrl_c.count:
        raise Stopped("the settings")
    # The simulator plays the job's board and shows the test data's sky unless told otherwise.
    chipsim = [os.path.join(BUILD, "tools", "chipsim", "vnchipsim"), *e2e.BOARD_CHIPSIM]
    chipsim += [f"--{name}={value}" for name, value in
                (("nav", options.nav), ("truth", options.truth), ("seed", options.seed))
                if value is not None]
    chipsim += ["--no-sky"] if options.no_sky else []
    wrap = ["python3", os.path.join(TOP, "tools", "pty", "comport.py"), "--prefix", PREFIX,
            "--port", "com5", "--peer", shlex.join(chipsim),
            "--modem-shim", os.path.join(BUILD, "tests", "libmodemshim.so"), "--"]
    print(expectation(options.seconds), flush=True)
    print(f"Navtask {job} main, NMEA on UDP port {udp.getsockname()[1]}", flush=True)
    run = h.start(job, "main", wrap=wrap)
    end = time.monotonic() + options.seconds
    while time.monotonic() < end and not ctrl_c.count and run.poll() is None:
        try:
            sys.stdout.write(udp.recvfrom(4096)[0].decode("ascii", "replace"))
            sys.stdout.flush()
        except socket.timeout:
            pass
    h.send("Close")
    code, out = h.wait_exit(run)
    print(out, end="")
    print(f"exit code: {code}")
    for what, pattern in (("syslog", "*-S-*.txt"), ("NMEA log", "*-N-*.log")):
        for path in sorted(glob.glob(os.path.join(h.logs, pattern))):
            print(f"{what}: {path}")
    print(f"NV file: {NV_FILE}" + ("" if os.path.exists(NV_FILE) else " (not written)"))
    return 0 if code == 0 else 1


def main():
    ctrl_c = CtrlC()  # before anything else: Ctrl-C at any moment ends in order
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=float, default=DEFAULT_SECONDS,
                        help=f"how long it runs (default {DEFAULT_SECONDS})")
    parser.add_argument("--udp", type=int, default=0, help="the NMEA UDP port (0: any free)")
    parser.add_argument("--nav", help="the sky's RINEX navigation file (default: the test data's)")
    parser.add_argument("--truth", help="the receiver's ECEF X,Y,Z in m (default: the station)")
    parser.add_argument("--seed", type=int, help="the simulated receiver and its noise (default 1)")
    parser.add_argument("--no-sky", action="store_true", help="every chip channel stays idle")
    options = parser.parse_args()
    try:
        setup(ctrl_c)
        build(ctrl_c)
        prepare_prefix(ctrl_c)
        return run_job(ctrl_c, options)
    except Stopped as stopped:
        print(f"main-job: stopped by Ctrl-C during {stopped}", flush=True)
        return INTERRUPTED
    except subprocess.CalledProcessError as failed:
        print(f"main-job: {shlex.join(failed.cmd)} failed (exit status {failed.returncode})",
              file=sys.stderr, flush=True)
        return 1
    finally:
        stop_wine()


if __name__ == "__main__":
    sys.exit(main())
