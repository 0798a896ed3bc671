#!/usr/bin/env python3
"""The README's first command, scripts/main-job, run to its end under Wine in a work folder of its
own (the first argument): from nothing stored it prints a fix within the bounds, and Ctrl-C then
ends it in order with exit status 0 and the NV file left; the next run starts from that file on
the chip's kept clock, takes the time from them and fixes within seconds; a simulator that cannot
start ends the run with its own message as the cause.

Every run is stopped at its first good fix, so the whole test takes a cold start's time and a
little more."""

import importlib.machinery
import importlib.util
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MAIN_JOB = os.path.join(TOP, "scripts", "main-job")
WORK = None  # set from the command line
CLOSE_S = 60  # Close, the exit and the closing lines after Ctrl-C


def harness():
    """The end-to-end harness's reading of a GGA and its bounds."""
    sys.dont_write_bytecode = True  # nothing written beside the sources
    path = os.path.join(TOP, "tests", "Navtask", "e2e", "navtask-e2e")
    loader = importlib.machinery.SourceFileLoader("navtask_e2e", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("navtask_e2e", loader))
    loader.exec_module(module)
    return module


E2E = harness()


class Run:
    """One main job, its output read as it comes; Ctrl-C at its first fix within the bounds."""

    def __init__(self, limit_s, *words):
        self.lines = []
        self.fix_s = None  # from the start of Navtask to the first good fix
        self.process = subprocess.Popen(
            [MAIN_JOB, "--work", WORK, "--seconds", str(limit_s), *words],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace",
            start_new_session=True)
        reader = threading.Thread(target=self.read)
        reader.start()
        try:
            self.status = self.process.wait(limit_s + CLOSE_S + 120)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.status = None
        reader.join()
        self.process.stdout.close()
        self.text = "\n".join(self.lines)

    def read(self):
        began = None
        for line in self.process.stdout:
            line = line.rstrip("\r\n")
            self.lines.append(line)
            if line.startswith("Navtask ") and "NMEA on UDP port" in line:
                began = time.monotonic()
            fix = E2E.gga_fix(line + "\r\n")
            if began is None or self.fix_s is not None or fix is None:
                continue
            h, v = E2E.error_of(fix, E2E.STATION_ECEF)
            if h <= E2E.FIX_BOUNDS_M[0] and v <= E2E.FIX_BOUNDS_M[1]:
                self.fix_s = time.monotonic() - began
                os.kill(self.process.pid, signal.SIGINT)  # as the operator ends it

    def said(self, what):
        """The path after a closing line's "what: "."""
        found = [line[len(what) + 2:] for line in self.lines if line.startswith(what + ": ")]
        return found[-1] if found else None


class MainJob(unittest.TestCase):
    def test_a_cold_start_fixes_and_the_next_run_starts_on_the_kept_clock(self):
        runs = os.path.join(WORK, "main-job")
        for stale in (os.path.join(runs, "chip-clock"),
                      os.path.join(WORK, "wineprefix-mainjob", "drive_c", "ProgramData",
                                   "Vantrel", "Navtask", "vndata.bin")):
            if os.path.exists(stale):
                os.remove(stale)
        for what, limit, expected in (("cold start", E2E.COLD_FIX_S, "a cold start"),
                                      ("start from the NV file", E2E.NV_FIX_S,
                                       "a start from the NV file on the chip's kept clock")):
            with self.subTest(what):
                run = Run(limit)
                self.assertIn(expected, run.text)
                self.assertIsNotNone(run.fix_s, f"a fix within {E2E.FIX_BOUNDS_M} m in {limit} s:"
                                     f"\n{run.text[-3000:]}")
                self.assertEqual(run.status, 0, run.text[-3000:])
                self.assertIn("exit code: 0", run.lines)
                nv = run.said("NV file")
                self.assertTrue(nv and os.path.exists(nv), f"the NV file is left: {nv}")
                if what == "cold start":
                    continue
                with open(run.said("syslog"), errors="replace") as f:
                    self.assertRegex(f.read(), re.compile(r"RecoverFromSleep\[.*\) OK\r?$",
                                                          re.MULTILINE),
                                     "the time taken from the NV file and the chip's clock")

    def test_a_simulator_that_cannot_start_names_its_cause(self):
        with tempfile.NamedTemporaryFile(suffix=".05n") as empty:
            run = Run(30, "--nav", empty.name)
        self.assertEqual(run.status, 1, run.text)
        self.assertRegex(run.lines[-1], r"^main-job: the chip simulator ended: vnchipsim: no sky: ")
        self.assertNotIn("Traceback", run.text)


if __name__ == "__main__":
    WORK = os.path.abspath(sys.argv.pop(1))
    unittest.main()
