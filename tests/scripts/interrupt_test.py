#!/usr/bin/env python3
"""Ctrl-C while the main job prepares: the Wine prefix's making cut short is undone and never
reused half-made, and a preparation step that must not be left half-done is finished first.
While it runs: SIGTERM and a closed terminal end it as Ctrl-C does, a second main job leaves the
first one's folder alone, and a Navtask ended from outside is a failure.

The Wine tools run with a stand-in Wine (tools/wine/wine-env takes VN_WINE and VN_WINESERVER
from the environment) that fills the prefix slowly and records what the server is told, so no
real prefix is made."""

import fcntl
import glob
import os
import re
import select
import signal
import stat
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.dont_write_bytecode = True  # nothing written beside the sources
from main_job_loader import main_job_module  # noqa: E402

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
WINE_PREFIX = os.path.join(TOP, "tools", "wine", "wine-prefix")
WAIT_S = 10

# wineboot fills the prefix and then takes its time; every other call returns at once. The boot's
# mark is made by the process that then waits, with Ctrl-C at its default: a signal sent once the
# mark is there cannot fall between a shell and the program it is starting, which it would
# outlive.
FAKE_WINE = """#!/bin/sh
case "$1" in
*wineboot.exe)
    mkdir -p "$WINEPREFIX/drive_c"
    exec python3 -c 'import pathlib, signal, sys, time
signal.signal(signal.SIGINT, signal.SIG_DFL)
pathlib.Path(sys.argv[1]).touch()
time.sleep(float(sys.argv[2]))' "$WINEPREFIX/booting" 30
    ;;
esac
"""
QUICK_BOOT_WINE = FAKE_WINE.replace('booting" 30', 'booting" 0')
FAKE_SERVER = """#!/bin/sh
echo "$@" >>"$WINEPREFIX.server-calls"
"""
# A step after the boot fails unless the last word to the server started a persistent one: Debian's
# server ends with its last program, and a step started as it goes down may be ended unseen.
STEP_ON_KEPT_SERVER = """
case "$1" in
*reg.exe) [ "$(tail -n 1 "$WINEPREFIX.server-calls")" = -p ] || exit 1 ;;
esac
"""


def tool(path, text):
    """An executable file of that text."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU)
    return path


def server_calls(prefix):
    """What the stand-in Wine server was told, one call a line."""
    path = prefix + ".server-calls"
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().split("\n")


def until(what):
    end = time.monotonic() + WAIT_S
    while time.monotonic() < end:
        if what():
            return True
        time.sleep(0.05)
    return False


def end_group(process):
    """Ends a process started in a session of its own, with whatever it started, unless it has
    ended; reaps it either way."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    if process.stdout:
        process.stdout.close()


class PrefixMaking(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)  # after the makers' cleanups: they run last-in first
        self.prefix = os.path.join(self.tmp.name, "prefix")
        self.env = dict(os.environ, VN_WINE=self.tool("wine", FAKE_WINE),
                        VN_WINESERVER=self.tool("wineserver", FAKE_SERVER))

    def tool(self, name, text):
        return tool(os.path.join(self.tmp.name, name), text)

    def start(self):
        # Ctrl-C reaches a tool the terminal runs with SIGINT at its default; a test command run in
        # the background of a script inherits it ignored, and a shell cannot trap a signal ignored
        # on entry.
        maker = subprocess.Popen([WINE_PREFIX, self.prefix], env=self.env, start_new_session=True,
                                 preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        # One that outlived its check must not hold the next subtest's prefix.
        self.addCleanup(end_group, maker)
        return maker

    def server_calls(self):
        return server_calls(self.prefix)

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
        self.env["VN_WINE"] = self.tool("wine", QUICK_BOOT_WINE)
        self.assertEqual(subprocess.run([WINE_PREFIX, self.prefix], env=self.env).returncode, 0)
        self.assertFalse(os.path.exists(stale))
        self.assertTrue(os.path.exists(os.path.join(self.prefix, ".vn-ready")))
        # A whole one is used as it is.
        calls = len(self.server_calls())
        self.assertEqual(subprocess.run([WINE_PREFIX, self.prefix], env=self.env).returncode, 0)
        self.assertTrue(os.path.exists(os.path.join(self.prefix, "booting")))
        self.assertEqual(len(self.server_calls()), calls)


    def test_the_steps_after_the_boot_share_one_server_kept_up(self):
        self.env["VN_WINE"] = self.tool("wine", QUICK_BOOT_WINE +
                                        STEP_ON_KEPT_SERVER)
        self.assertEqual(subprocess.run([WINE_PREFIX, self.prefix], env=self.env).returncode, 0)
        self.assertTrue(os.path.exists(os.path.join(self.prefix, ".vn-ready")))
        self.assertEqual([call for call in self.server_calls() if call][-1], "-k",
                         "the kept server is ended once the steps are done")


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


# The main job's own code on a stand-in Wine, its setup and build taken as done.
DRIVER = """
import sys
sys.path.insert(0, {here!r})
from main_job_loader import main_job_module
main_job = main_job_module()
main_job.BUILD = {build!r}
main_job.setup = main_job.build = lambda ctrl_c: None
sys.exit(main_job.main())
"""
# Navtask runs until Close, then leaves its NV file; Wine's programs exit 0 when their server is
# ended under them. NavtaskSend's Close reaches it through a file beside the prefix, and a file
# there holds its process id while it runs.
JOB_WINE = """#!/bin/sh
case "$1" in
*wineboot.exe) mkdir -p "$WINEPREFIX/drive_c" ;;
*/Navtask.exe)
    echo $$ >"$WINEPREFIX.navtask"
    trap 'rm "$WINEPREFIX.navtask"; exit 0' TERM
    while [ ! -e "$WINEPREFIX.close" ]; do sleep 0.1; done
    rm "$WINEPREFIX.close" "$WINEPREFIX.navtask"
    nv="$WINEPREFIX/drive_c/ProgramData/Vantrel/Navtask"
    mkdir -p "$nv" && echo stored >"$nv/vndata.bin"
    ;;
*/NavtaskSend.exe) [ "$2" != Close ] || touch "$WINEPREFIX.close" ;;
esac
"""
JOB_SERVER = FAKE_SERVER + """if [ "$1" = -k ] && [ -e "$WINEPREFIX.navtask" ]; then
    kill "$(cat "$WINEPREFIX.navtask")"
fi
"""
SIMULATOR = """#!/bin/sh
echo $$ >{pid!r}
echo "vnchipsim: the chip's clock starts afresh (no clock kept yet)" >&2
exec sleep 600
"""


def process_id(path):
    """The id a stand-in wrote there; None before it did."""
    try:
        with open(path) as f:
            return int(f.read())
    except (FileNotFoundError, ValueError):
        return None


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in "ZX"
    except FileNotFoundError:
        return False


class JobEnds(unittest.TestCase):
    """How the main job's run ends and what it leaves, on the stand-in Wine; each run in a session
    of its own, as from a terminal."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.work = os.path.join(self.tmp, "work")
        self.prefix = os.path.join(self.work, "wineprefix-mainjob")
        self.navtask_pid = self.prefix + ".navtask"
        self.simulator_pid = os.path.join(self.tmp, "simulator.pid")
        build = os.path.join(self.tmp, "build")
        for path, text in (("Navtask/Navtask.exe", ""), ("tests/NavtaskSend.exe", ""),
                           ("tools/chipsim/vnchipsim", SIMULATOR.format(pid=self.simulator_pid))):
            tool(os.path.join(build, path), text)
        self.driver = DRIVER.format(here=os.path.dirname(os.path.abspath(__file__)), build=build)
        self.env = dict(os.environ, VN_WINE=tool(os.path.join(self.tmp, "wine"), JOB_WINE),
                        VN_WINESERVER=tool(os.path.join(self.tmp, "wineserver"), JOB_SERVER))
        self.addCleanup(self.end_left_over)

    def end_left_over(self):
        # What a main job left running is ended here, by its id.
        for pid in (process_id(self.navtask_pid), process_id(self.simulator_pid)):
            if pid and running(pid):
                os.kill(pid, signal.SIGKILL)

    def main_job(self, *words, terminal=None, hangup=signal.SIG_DFL):
        """The main job on the work folder, its output on a pipe or on the given terminal's slave
        side, then its controlling terminal; hangup: how it starts with SIGHUP."""
        def child():
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            signal.signal(signal.SIGHUP, hangup)
            if terminal is not None:
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        if terminal is None:
            streams = dict(stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        else:
            streams = dict(stdin=terminal, stdout=terminal, stderr=terminal)
        run = subprocess.Popen([sys.executable, "-c", self.driver, "--work", self.work, *words],
                               env=self.env, text=True, start_new_session=True, preexec_fn=child,
                               **streams)
        self.addCleanup(end_group, run)
        return run

    def navtask_running(self):
        """Navtask's process id once it runs."""
        self.assertTrue(until(lambda: process_id(self.navtask_pid)), "Navtask starts")
        pid = process_id(self.navtask_pid)
        self.assertTrue(running(pid))
        return pid

    def nv_file(self):
        return os.path.join(self.prefix, "drive_c", "ProgramData", "Vantrel", "Navtask",
                            "vndata.bin")

    def server_calls(self):
        return server_calls(self.prefix)

    def signalled(self, sig):
        """A run that the signal ends; its status and output."""
        run = self.main_job("--seconds", "60")
        navtask = self.navtask_running()
        os.kill(run.pid, sig)
        said, _ = run.communicate(timeout=WAIT_S)
        self.assertIn("main-job: sending Close", said)
        return navtask, run.returncode, said

    def piped_to_a_closed_terminal(self):
        """A run piped to a reader (`| tee`) that ends with their terminal; its status."""
        run = self.main_job("--seconds", "60")
        navtask = self.navtask_running()
        run.stdout.close()
        os.kill(run.pid, signal.SIGHUP)
        return navtask, run.wait(WAIT_S), ""

    def on_a_terminal_that_closes(self, *words, hangup=signal.SIG_DFL):
        """A run whose terminal's window closes (its session hangs up); its status and what it
        showed before."""
        master, slave = os.openpty()
        run = self.main_job(*words, terminal=slave, hangup=hangup)
        os.close(slave)
        navtask = self.navtask_running()
        said = ""
        while select.select([master], [], [], 0)[0]:
            said += os.read(master, 4096).decode(errors="replace")
        os.close(master)
        return navtask, run.wait(WAIT_S), said

    def test_sigterm_and_a_closed_terminal_end_it_as_ctrl_c_does(self):
        cases = (
            ("Ctrl-C", lambda: self.signalled(signal.SIGINT)),
            ("SIGTERM", lambda: self.signalled(signal.SIGTERM)),
            ("closed terminal", lambda: self.on_a_terminal_that_closes("--seconds", "60")),
            ("piped to a closed terminal", self.piped_to_a_closed_terminal),
            # As under nohup: the run goes on to its time, its output going nowhere.
            ("closed terminal, SIGHUP ignored", lambda: self.on_a_terminal_that_closes(
                "--seconds", "3", hangup=signal.SIG_IGN)),
        )
        for what, run in cases:
            with self.subTest(what):
                if os.path.exists(self.nv_file()):
                    os.remove(self.nv_file())
                navtask, status, said = run()
                self.assertEqual(status, 0, said)
                self.assertFalse(running(navtask), "Navtask ended")
                self.assertFalse(running(process_id(self.simulator_pid)), "the simulator ended")
                self.assertEqual(self.server_calls()[-2:], ["-k", ""], "the Wine server ended")
                self.assertTrue(os.path.exists(self.nv_file()), "the NV file written")

    def test_a_step_being_finished_says_so_on_a_line_of_its_own_in_its_signals_words(self):
        # The prefix's making takes a while: its counter runs on the terminal's last line.
        self.env["VN_WINE"] = tool(os.path.join(self.tmp, "wine"), JOB_WINE.replace(
            '*wineboot.exe) mkdir -p "$WINEPREFIX/drive_c" ;;',
            '*wineboot.exe) mkdir -p "$WINEPREFIX/drive_c"; sleep 2 ;;'))
        for sig, words in ((signal.SIGINT, "(Ctrl-C again to abandon it)"),
                           (signal.SIGTERM, "(SIGTERM received; another one, or Ctrl-C, "
                                            "abandons it)")):
            with self.subTest(sig.name):
                subprocess.run(["rm", "-rf", self.prefix], check=True)
                master, slave = os.openpty()
                run = self.main_job("--seconds", "1", terminal=slave)
                os.close(slave)
                said, sent = b"", False
                while run.poll() is None or select.select([master], [], [], 0)[0]:
                    if select.select([master], [], [], 0.1)[0]:
                        try:
                            said += os.read(master, 4096)
                        except OSError:  # the terminal's last holder ended
                            break
                    if b"making the Wine prefix: 1 s" in said and not sent:
                        os.kill(run.pid, sig)
                        sent = True
                os.close(master)
                said = said.decode(errors="replace")
                self.assertEqual(run.wait(WAIT_S), 128 + sig, said)
                told = said.find("main-job: finishing the Wine prefix first")
                self.assertGreater(told, 0, said)
                self.assertEqual(said[told - 1], "\n", "the counter's line ends first: " + said)
                self.assertTrue(said[told:].split("\r\n")[0].endswith(words), said)
                self.assertTrue(os.path.exists(os.path.join(self.prefix, ".vn-ready")))

    def test_a_second_run_leaves_the_first_alone(self):
        first = self.main_job("--seconds", "60")
        navtask = self.navtask_running()
        calls = self.server_calls()
        second = self.main_job("--seconds", "1")
        said, _ = second.communicate(timeout=WAIT_S)
        self.assertNotEqual(second.returncode, 0, said)
        self.assertRegex(said.splitlines()[-1],
                         rf"^main-job: the work folder {re.escape(self.work)} is in use by "
                         rf"another main job \(process {first.pid}\)")
        self.assertTrue(running(navtask), "the first one's Navtask runs on")
        self.assertEqual(self.server_calls(), calls, "its Wine server untouched")
        os.kill(first.pid, signal.SIGINT)
        said, _ = first.communicate(timeout=WAIT_S)
        self.assertEqual(first.returncode, 0, said)
        self.assertTrue(os.path.exists(self.nv_file()))

    def test_navtask_ended_from_outside_is_a_failure(self):
        run = self.main_job("--seconds", "60")
        self.navtask_running()
        wine_server = os.path.join(TOP, "tools", "wine", "wine-server")
        subprocess.run([wine_server, "stop", self.prefix], env=self.env, check=True)
        said, _ = run.communicate(timeout=WAIT_S)
        self.assertEqual(run.returncode, 1, said)
        self.assertNotIn("main-job: sending Close", said)
        self.assertIn("exit code: 0", said)
        self.assertRegex(said.splitlines()[-1],
                         r"^main-job: Navtask ended before the job sent Close \(exit code 0\)")

    def test_a_run_keeps_its_logs_not_the_program_copy(self):
        # A copy an earlier run left behind goes too.
        earlier = os.path.join(self.work, "main-job", "navtask-e2e-earlier")
        os.makedirs(os.path.join(earlier, "logs"))
        open(os.path.join(earlier, "Navtask.exe"), "w").close()
        run = self.main_job("--seconds", "1")
        said, _ = run.communicate(timeout=WAIT_S)
        self.assertEqual(run.returncode, 0, said)
        folders = glob.glob(os.path.join(self.work, "main-job", "navtask-e2e-*"))
        self.assertEqual(len(folders), 2)
        for folder in folders:
            self.assertTrue(os.path.isdir(os.path.join(folder, "logs")), folder)
            self.assertFalse(os.path.exists(os.path.join(folder, "Navtask.exe")), folder)


if __name__ == "__main__":
    unittest.main()
