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


def load_harness():
    path = os.path.join(TOP, "tests", "Navtask", "e2e", "navtask-e2e")
    loader = importlib.machinery.SourceFileLoader("navtask_e2e", path)
    spec = importlib.util.spec_from_loader("navtask_e2e", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def build():
    if not os.path.isfile(os.path.join(BUILD, "CMakeCache.txt")):
        subprocess.run(["cmake", "--preset", "win64"], cwd=TOP, check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "win64", "--target", "Navtask", "NavtaskSend",
                    "modem_shim", "vnchipsim_native"], cwd=TOP, check=True,
                   stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--seconds", type=float, default=60, help="how long it runs")
    parser.add_argument("--udp", type=int, default=0, help="the NMEA UDP port (0: any free)")
    parser.add_argument("--nav", help="the sky's RINEX navigation file (default: the test data's)")
    parser.add_argument("--truth", help="the receiver's ECEF X,Y,Z in m (default: the station)")
    parser.add_argument("--seed", type=int, help="the simulated receiver and its noise (default 1)")
    parser.add_argument("--no-sky", action="store_true", help="every chip channel stays idle")
    options = parser.parse_args()
    build()
    e2e = load_harness()
    args = argparse.Namespace(
        wine_run=os.path.join(TOP, "tools", "wine", "wine-run"),
        wine_server=os.path.join(TOP, "tools", "wine", "wine-server"),
        prefix=os.path.join(BUILD, "wineprefix-mainjob"),
        navtask=os.path.join(BUILD, "Navtask", "Navtask.exe"),
        send=os.path.join(BUILD, "tests", "NavtaskSend.exe"),
        workdir=os.path.join(BUILD, "main-job"))
    os.makedirs(args.workdir, exist_ok=True)
    h = e2e.Harness(args)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("127.0.0.1", options.udp))
    udp.settimeout(0.2)
    subprocess.run([args.wine_server, "start", args.prefix], check=True)
    h.fixture(udp_port=udp.getsockname()[1], com_port=r"\\.\COM5")
    job = h.windows_path(h.write_job("main-job.xml", e2e.PERIODIC_JOB))
    # The simulator plays the job's board and shows the test data's sky unless told otherwise.
    chipsim = [os.path.join(BUILD, "tools", "chipsim", "vnchipsim"), *e2e.BOARD_CHIPSIM]
    chipsim += [f"--{name}={value}" for name, value in
                (("nav", options.nav), ("truth", options.truth), ("seed", options.seed))
                if value is not None]
    chipsim += ["--no-sky"] if options.no_sky else []
    wrap = ["python3", os.path.join(TOP, "tools", "pty", "comport.py"), "--prefix", args.prefix,
            "--port", "com5", "--peer", shlex.join(chipsim),
            "--modem-shim", os.path.join(BUILD, "tests", "libmodemshim.so"), "--"]
    print(f"Navtask {job} main, NMEA on UDP port {udp.getsockname()[1]}", flush=True)
    run = h.start(job, "main", wrap=wrap)
    stopping = []
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    end = time.monotonic() + options.seconds
    while time.monotonic() < end and not stopping and run.poll() is None:
        try:
            sys.stdout.write(udp.recvfrom(4096)[0].decode("ascii", "replace"))
            sys.stdout.flush()
        except socket.timeout:
            pass
    h.send("Close")
    code, out = h.wait_exit(run)
    subprocess.run([args.wine_server, "stop", args.prefix])
    print(out, end="")
    print(f"exit code: {code}")
    for what, pattern in (("syslog", "*-S-*.txt"), ("NMEA log", "*-N-*.log")):
        for path in sorted(glob.glob(os.path.join(h.logs, pattern))):
            print(f"{what}: {path}")
    nv = os.path.join(args.prefix, "drive_c", "ProgramData", "Vantrel", "Navtask", "vndata.bin")
    print(f"NV file: {nv}" + ("" if os.path.exists(nv) else " (not written)"))
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
