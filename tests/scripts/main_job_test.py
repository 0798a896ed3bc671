#!/usr/bin/env python3
"""The main job as a newcomer meets it, without Wine: a failure before the run names its cause in
one line at once (no traceback, no build first), and the build shows how far it is and what
failed."""

import contextlib
import io
import os
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written beside the sources
from main_job_loader import keep_stop_signals, main_job_module  # noqa: E402

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MAIN_JOB = os.path.join(TOP, "scripts", "main-job")

# Ninja's progress lines, then a compiler's error and the build's end.
FAKE_CMAKE = """#!/bin/sh
echo "[1/4] Building CXX object a.obj"
echo "[2/4] Building CXX object b.obj"
echo "FAILED: c.obj"
echo "c.cpp:3:1: error: expected ';'"
echo "[3/4] Building CXX object d.obj"
echo "ninja: build stopped: subcommand failed."
exit 1
"""


class FailuresBeforeTheRun(unittest.TestCase):
    def test_each_names_its_cause_in_one_line(self):
        taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        taken.bind(("127.0.0.1", 0))
        self.addCleanup(taken.close)
        port = taken.getsockname()[1]
        cases = (
            (["--udp", str(port)], 1, f"UDP port {port}"),
            (["--udp", "70000"], 2, "70000 is no UDP port"),
            (["--nav", "/nonexistent/sky.05n"], 1, "no navigation file /nonexistent/sky.05n"),
            # Taken, these would end a run as soon as it began, with Navtask killed; the missing
            # file would stop such a run before anything is set up.
            (["--seconds", "0", "--nav", "/nonexistent/sky.05n"], 2, "0 is no run time"),
            (["--seconds", "-5", "--nav", "/nonexistent/sky.05n"], 2, "-5 is no run time"),
            (["--seconds", "nan", "--nav", "/nonexistent/sky.05n"], 2, "nan is no run time"),
        )
        for words, status, cause in cases:
            with self.subTest(words=words):
                run = subprocess.run([MAIN_JOB, *words], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, timeout=30)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertNotIn("Traceback", run.stderr)
                self.assertEqual(run.stdout, "", "nothing set up or built before")
                # A misused option: the usage, then the cause.
                said = run.stderr.strip().splitlines()
                self.assertEqual(len(said) == 1, status == 1, said)
                self.assertIn(cause, said[-1])


class BuildProgress(unittest.TestCase):
    """The build's own output reaches the operator as progress, its errors as they are."""

    def setUp(self):
        self.main_job = main_job_module()
        keep_stop_signals(self)
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.main_job.BUILD = tmp.name
        open(os.path.join(tmp.name, "CMakeCache.txt"), "w").close()
        cmake = os.path.join(tmp.name, "cmake")
        with open(cmake, "w") as f:
            f.write(FAKE_CMAKE)
        os.chmod(cmake, stat.S_IRWXU)
        path = os.environ["PATH"]
        self.addCleanup(os.environ.__setitem__, "PATH", path)
        os.environ["PATH"] = tmp.name + os.pathsep + path

    def test_a_failed_build_shows_how_far_it_got_and_its_error(self):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            with self.assertRaises(subprocess.CalledProcessError):
                self.main_job.build(self.main_job.CtrlC())
        said = out.getvalue().splitlines()
        steps = [line for line in said if line.startswith("main-job: building ")]
        self.assertTrue(steps and steps[-1].endswith("[3/4]"), said)
        self.assertIn("c.cpp:3:1: error: expected ';'", said)
        self.assertFalse(any(line.startswith("[") for line in said), "no raw ninja lines")


if __name__ == "__main__":
    unittest.main()
