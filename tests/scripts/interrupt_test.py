#!/usr/bin/env python3
"""Ctrl-C while the main job prepares: the Wine prefix's making cut short is undone and never
reused half-made, and a preparation step that must not be left half-done is finished first.

The prefix tool runs with a stand-in Wine (tools/wine/wine-env takes VN_WINE and VN_WINESERVER
from the environment) that fills the prefix slowly and records what the server is told, so no
real prefix is made."""

import os
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # nothing written beside the sources
from main_job_loader import main_job_module  # noqa: E402

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
WINE_PREFIX = os.path.join(TOP, "tools", "wine", "wine-prefix")
WAIT_S = 10

# wineboot fills the prefix and then takes its time; every other call returns at once.
FAKE_WINE = """#!/bin/sh
if [ "$1" = wineboot ]; then
    mkdir -p "$WINEPREFIX/drive_c"
    touch "$WINEPREFIX/booting"
    sleep 30
fi
"""
FAKE_SERVER = """#!/bin/sh
echo "$@" >>"$WINEPREFIX.server-calls"
"""


def until(what):
    end = time.monotonic() + WAIT_S
    while time.monotonic() < end:
        if what():
            return True
        time.sleep(0.05)
    return False


class PrefixMaking(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)  # after the makers' cleanups: they run last-in first
        self.prefix = os.path.join(self.tmp.name, "prefix")
        self.env = dict(os.environ, VN_WINE=self.tool("wine", FAKE_WINE),
                        VN_WINESERVER=self.tool("wineserver", FAKE_SERVER))

    def tool(self, name, text):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, stat.S_IRWXU)
        return path

    def start(self):
        # Ctrl-C reaches a tool the terminal runs with SIGINT at its default; a test command run in
        # the background of a script inherits it ignored, and a shell cannot trap a signal ignored
        # on entry.
        maker = subprocess.Popen([WINE_PREFIX, self.prefix], env=self.env, start_new_session=True,
                                 preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(self.end, maker)
        return maker

    @staticmethod
    def end(maker):
        # One that outlived its check must not hold the next subtest's prefix.
        if maker.poll() is None:
            os.killpg(maker.pid, signal.SIGKILL)
            maker.wait()

    def server_calls(self):
        path = self.prefix + ".server-calls"
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().split("\n")

    def test_a_making_cut_short_is_undone(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                ends = self.server_calls().count("-k")
                maker = self.start()
                self.assertTrue(until(lambda: os.path.exists(
                    os.path.join(self.prefix, "booting"))))
                os.killpg(maker.pid, sig)
                self.assertNotEqual(maker.wait(WAIT_S), 0)
                self.assertFalse(os.path.exists(self.prefix), "the half-made prefix is removed")
                # Once before the making, once for the making cut short.
                self.assertEqual(self.server_calls().count("-k"), ends + 2,
                                 "its server and programs are ended")

    def test_one_left_half_made_is_made_anew(self):
        # A maker killed outright leaves its folder without the ready mark.
        os.makedirs(os.path.join(self.prefix, "drive_c"))
        stale = os.path.join(self.prefix, "stale")
        open(stale, "w").close()
        self.env["VN_WINE"] = self.tool("wine", FAKE_WINE.replace("sleep 30", ""))
        self.assertEqual(subprocess.run([WINE_PREFIX, self.prefix], env=self.env).returncode, 0)
        self.assertFalse(os.path.exists(stale))
        self.assertTrue(os.path.exists(os.path.join(self.prefix, ".vn-ready")))
        # A whole one is used as it is.
        calls = len(self.server_calls())
        self.assertEqual(subprocess.run([WINE_PREFIX, self.prefix], env=self.env).returncode, 0)
        self.assertTrue(os.path.exists(os.path.join(self.prefix, "booting")))
        self.assertEqual(len(self.server_calls()), calls)


class StepsOnCtrlC(unittest.TestCase):
    """The main job's steps when Ctrl-C comes (the signal sent to this process, as the terminal
    sends it to the foreground program; the step's child runs in a session of its own)."""

    def setUp(self):
        self.main_job = main_job_module()
        self.previous = signal.getsignal(signal.SIGINT)
        self.ctrl_c = self.main_job.CtrlC()
        self.tmp = tempfile.TemporaryDirectory()
        self.done = os.path.join(self.tmp.name, "done")

    def tearDown(self):
        signal.signal(signal.SIGINT, self.previous)
        self.tmp.cleanup()

    def step(self, finish, presses):
        """A one-second step and Ctrl-C pressed that many times, 0.2 s apart."""
        command = ["sh", "-c", f"sleep 1; touch {self.done}"]
        left = [presses]

        def press(*_):
            os.kill(os.getpid(), signal.SIGINT)
            left[0] -= 1
            if left[0]:
                signal.setitimer(signal.ITIMER_REAL, 0.2)

        signal.signal(signal.SIGALRM, press)
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        try:
            with self.assertRaises(self.main_job.Stopped):
                self.ctrl_c.run(command, "a step", finish=finish)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)

    def test_a_step_that_must_not_be_cut_is_finished(self):
        self.step(finish=True, presses=1)
        self.assertTrue(os.path.exists(self.done))

    def test_a_second_ctrl_c_abandons_it_and_any_other_step_ends_at_once(self):
        for finish in (True, False):
            with self.subTest(finish=finish):
                self.step(finish=finish, presses=2 if finish else 1)
                time.sleep(1.2)
                self.assertFalse(os.path.exists(self.done))


if __name__ == "__main__":
    unittest.main()
