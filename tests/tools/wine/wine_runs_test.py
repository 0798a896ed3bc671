#!/usr/bin/env python3
"""How the Windows test runs are judged, without Wine: the transfer cases that cancel through
Wine's own service (tests/Orbfetch/wine-cancel-cases) behind a stand-in runner whose "test
program" acts as a GoogleTest program does, and the judge of a run (tools/wine/wine-gtest) that
they share with every Windows test entry. A run passes on the framework's own report only."""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
CANCEL_CASES = os.path.join(TOP, "tests", "Orbfetch", "wine-cancel-cases")
JUDGE = os.path.join(TOP, "tools", "wine", "wine-gtest")

# The stand-in runner and its program in one: "wine-run --prefix DIR PROGRAM ARGS...". Each case
# does what the table beside it says; every run is logged.
PROGRAM = r"""#!/usr/bin/env python3
import json, os, signal, sys, time
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "cases.json")) as f:
    cases = json.load(f)
args = sys.argv[4:]
selected = [name for name in cases]
for arg in args:
    if arg.startswith("--gtest_filter="):
        wanted = arg.split("=", 1)[1]
        selected = [name for name in cases if name == wanted or wanted.endswith("*")]
if "--gtest_list_tests" in args:
    print("Running main() from gtest_main.cc")
    for name in selected:
        suite, test = name.split(".")
        print(suite + ".\r\n  " + test + "  # GetParam() = Wine\r")
    sys.exit(0)
runs_log = os.path.join(here, "runs.log")
earlier = open(runs_log).read().split() if os.path.exists(runs_log) else []
with open(runs_log, "a") as f:
    f.write(" ".join(selected) + "\n")
report = None
for arg in args:
    if arg.startswith("--gtest_output=json:"):
        report = arg.split(":", 1)[1]
        assert report.startswith("Z:/"), report
        report = report[2:]


# What Wine writes when a process crashes with the crash dialog off: the crashing process its
# line, then the debugger its report, which for a service (no output of its own) goes nowhere.
UNHANDLED = ("wine: Unhandled page fault on read access to FFFFFFFFFFFFFFFF at address "
             "000000017000EBE4 (thread 0128), starting debugger...\r\n")
REPORT = ("Unhandled exception: page fault on read access to 0xffffffffffffffff in 64-bit code "
          "(0x0000017000ebe4).\r\n"
          "Threads:\r\n"
          "process  tid      prio    name (all IDs are in hex)\r\n"
          "00000038 services.exe\r\n"
          "\t0000003c    0     \r\n"
          "00000120 (D) Z:\\build\\tests\\orbfetch_tests.exe\r\n"
          "\t00000128    0 <== \r\n")
# The case's own line at its end when the service's process was gone.
HOST_ENDED = ("wine-service-host: the process of Wine's transfer service (268) ended during the "
              "case, exit code 0xc0000005\n")


def crash(which):
    sys.stderr.write(UNHANDLED + (REPORT if which == "program" else ""))
    sys.stderr.flush()


# The prefix's Wine server (a stand-in whose id the test left) goes away; the program's own end
# follows from it.
def end_server():
    with open(os.path.join(here, "server.pid")) as f:
        server = int(f.read())
    os.kill(server, signal.SIGKILL)
    while True:
        try:
            with open("/proc/%d/stat" % server) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return
        except OSError:
            return
        time.sleep(0.01)


results = []
for name in selected:
    print("[ RUN      ] " + name, flush=True)
    does = cases[name]
    if isinstance(does, list):  # what each of its runs does
        does = does[min(earlier.count(name), len(does) - 1)]
    # A crash before or after the failure: of the transfer service, the test program, or an
    # unknown process (the service's process still there at the case's end).
    crashed, does = does.split(" ", 1) if " " in does else (None, does)
    if crashed in ("service", "program", "unknown"):
        crash(crashed)
    if crashed == "server-gone":
        end_server()
    if does == "ends":  # the process ends with 0 part-way: no summary, no report
        sys.exit(0)
    results.append((name, does))
    if does == "fails":
        print("Z:/src/TransferFaultsTest.cpp:410: Failure\nValue of: waitFor()", flush=True)
    if crashed == "late-service":
        crash("service")
    if crashed in ("service", "late-service", "program"):
        sys.stdout.write(HOST_ENDED)
    print(("[  FAILED  ] " if does == "fails" else "[       OK ] ") + name)
failed = [name for name, does in results if does == "fails"]
print("[==========] %d tests ran." % len(results))
if report:
    suites = {}
    for name, does in results:
        suite, test = name.split(".")
        entry = {"name": test, "status": "RUN", "result": "COMPLETED"}
        if does == "fails":
            entry["failures"] = [{"failure": "expected 1"}]
        suites.setdefault(suite, []).append(entry)
    with open(report, "w") as f:
        json.dump({"tests": len(results), "failures": len(failed), "testsuites": [
            {"name": suite, "testsuite": tests} for suite, tests in suites.items()]}, f)
sys.exit(1 if failed else 0)
"""
# wine-env as the tools source it: a stand-in server that logs what it is told.
WINE_ENV = """VN_WINESERVER={server}
export VN_WINESERVER
"""
SERVER = """#!/bin/sh
echo "$@" >>{log}
"""
# A prefix's Wine server as the judge finds it: the process that holds the lock in the folder
# named after the prefix's device and inode, that folder its working folder.
SERVER_STANDIN = """import fcntl, os, sys, time
os.chdir(sys.argv[1])
lock = open("lock", "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
print("up", flush=True)
time.sleep(600)
"""


def executable(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU)
    return path


class WineCancelCases(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tools = tmp.name
        self.wine_run = executable(os.path.join(self.tools, "wine-run"), PROGRAM)
        self.server_log = os.path.join(self.tools, "server.log")
        server = executable(os.path.join(self.tools, "wineserver"),
                            SERVER.format(log=self.server_log))
        with open(os.path.join(self.tools, "wine-env"), "w") as f:
            f.write(WINE_ENV.format(server=server))
        shutil.copy(JUDGE, os.path.join(self.tools, "wine-gtest"))

    def run_cases(self, cases):
        with open(os.path.join(self.tools, "cases.json"), "w") as f:
            json.dump(cases, f)
        run = subprocess.run([CANCEL_CASES, self.wine_run, os.path.join(self.tools, "prefix"),
                              "program.exe", "Orbfetch/Oversize.*"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, timeout=60)
        with open(os.path.join(self.tools, "runs.log")) as f:
            runs = f.read().split()
        return run, runs

    def test_each_case_runs_once_on_a_server_of_its_own_and_passes_on_its_report(self):
        names = ["Orbfetch/Oversize.A/Wine_1", "Orbfetch/Oversize.A/Wine_2"]
        run, runs = self.run_cases({name: "passes" for name in names})
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(runs, names)
        with open(self.server_log) as f:
            # After the listing, then after each case: its end, and the wait for it.
            self.assertEqual(f.read().split("\n"), ["-k", "-k", "-w", "-k", "-w", ""])

    def test_a_case_that_ends_part_way_or_fails_fails_the_run_and_is_not_run_again(self):
        for does, verdict in (("ends", "exit status 0 without GoogleTest's report"),
                              ("fails", "exit status 1")):
            with self.subTest(does):
                names = ["Orbfetch/Oversize.A/Wine_1", "Orbfetch/Oversize.A/Wine_2",
                         "Orbfetch/Oversize.A/Wine_3"]
                if os.path.exists(os.path.join(self.tools, "runs.log")):
                    os.remove(os.path.join(self.tools, "runs.log"))
                run, runs = self.run_cases(dict(zip(names, ["passes", does, "passes"])))
                self.assertEqual(run.returncode, 1, run.stdout)
                self.assertEqual(runs, names, "each case once, the others still")
                # The case's own output, both streams, passes through in one.
                self.assertIn(f"wine-gtest: FAILED: {verdict}", run.stdout)
                self.assertIn(f"wine-cancel-cases: {names[1]} failed", run.stderr)
                self.assertNotIn("once more", run.stderr)

    def test_only_a_failure_after_the_transfer_service_crashed_is_run_once_more(self):
        name = "Orbfetch/FailedTransfer.A/Wine_AnnouncedTooLarge"
        again = (f"wine-cancel-cases: {name} failed after Wine's transfer service crashed "
                 "(Unhandled page fault on read access to FFFFFFFFFFFFFFFF at address "
                 "000000017000EBE4 (thread 0128), starting debugger...; the process of Wine's "
                 "transfer service (268) ended during the case, exit code 0xc0000005): running "
                 "it once more")
        cases = (
            # What each run of the case does -> runs, the run's status, run again.
            (["service fails", "passes"], 2, 0, True),
            (["service fails", "service fails"], 2, 1, True),
            (["service fails", "fails"], 2, 1, True),
            # The program's own failure; the service's crash only after it; a crash of the
            # test program itself, or of a process other than the service's; a run ended
            # before the case could tell; a crash that failed nothing.
            (["fails", "passes"], 1, 1, False),
            (["late-service fails", "passes"], 1, 1, False),
            (["program fails", "passes"], 1, 1, False),
            (["program ends", "passes"], 1, 1, False),
            (["unknown fails", "passes"], 1, 1, False),
            (["service ends", "passes"], 1, 1, False),
            (["service passes", "passes"], 1, 0, False),
        )
        for runs_of_case, runs, status, run_again in cases:
            with self.subTest(runs_of_case):
                if os.path.exists(os.path.join(self.tools, "runs.log")):
                    os.remove(os.path.join(self.tools, "runs.log"))
                run, ran = self.run_cases({name: runs_of_case})
                self.assertEqual(ran, [name] * runs, run.stderr)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertEqual(again in run.stderr, run_again, run.stderr)
                self.assertEqual(f"wine-cancel-cases: {name} failed" in run.stderr.splitlines(),
                                 status != 0, run.stderr)


class Judge(unittest.TestCase):
    """The judge on a whole suite's run, as the test entries run it."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tools = tmp.name
        self.program = executable(os.path.join(self.tools, "wine-run"), PROGRAM)

    def judge(self, cases, prefix="p"):
        with open(os.path.join(self.tools, "cases.json"), "w") as f:
            json.dump(cases, f)
        return subprocess.run([sys.executable, JUDGE, self.program, "--prefix", prefix, "t.exe"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=60)

    def start_server(self, prefix):
        st = os.stat(prefix)
        folder = os.path.join(self.tools, f"server-{st.st_dev:x}-{st.st_ino:x}")
        os.makedirs(folder, exist_ok=True)
        server = subprocess.Popen([sys.executable, "-c", SERVER_STANDIN, folder],
                                  stdout=subprocess.PIPE, text=True)
        self.assertEqual(server.stdout.readline(), "up\n")
        server.stdout.close()
        with open(os.path.join(self.tools, "server.pid"), "w") as f:
            f.write(str(server.pid))
        return server

    def test_only_a_whole_report_of_passed_tests_passes(self):
        cases = (
            ({"S.a": "passes", "S.b": "passes"}, 0, None),
            ({"S.a": "passes", "S.b": "ends", "S.c": "passes"}, 1,
             "exit status 0 without GoogleTest's report"),
            ({"S.a": "fails", "S.b": "passes"}, 1, "exit status 1"),
            ({}, 1, "exit status 0, but it selected no test"),
        )
        for table, status, verdict in cases:
            with self.subTest(table):
                run = self.judge(table)
                self.assertEqual(run.returncode, status, run.stderr)
                if verdict:
                    self.assertTrue(run.stderr.splitlines()[-1].startswith(
                        f"wine-gtest: FAILED: {verdict}"), run.stderr)

    def test_only_a_run_ended_as_its_wine_server_went_away_runs_once_more(self):
        prefix = os.path.join(self.tools, "prefix")
        os.mkdir(prefix)
        cases = (
            # What each run of S.b does -> runs, status, run again.
            (["server-gone ends", "passes"], 2, 0, True),
            (["server-gone ends", "ends"], 2, 1, True),
            # The program's own end beside a server that runs on; a report that tells.
            (["ends", "passes"], 1, 1, False),
            (["server-gone fails", "passes"], 1, 1, False),
        )
        for runs_of_b, runs, status, run_again in cases:
            with self.subTest(runs_of_b):
                server = self.start_server(prefix)
                runs_log = os.path.join(self.tools, "runs.log")
                if os.path.exists(runs_log):
                    os.remove(runs_log)
                try:
                    run = self.judge({"S.a": "passes", "S.b": runs_of_b}, prefix)
                finally:
                    server.kill()
                    server.wait()
                with open(runs_log) as f:
                    self.assertEqual(len(f.read().splitlines()), runs, run.stderr)
                self.assertEqual(run.returncode, status, run.stderr)
                again = (f"wine-gtest: t.exe ended part-way with exit status 0 as the Wine server "
                         f"of {prefix} (process {server.pid}) went away under it: running it "
                         "once more")
                self.assertEqual(again in run.stderr.splitlines(), run_again, run.stderr)
                self.assertEqual("wine-gtest: FAILED" in run.stderr, status != 0, run.stderr)


if __name__ == "__main__":
    unittest.main()
