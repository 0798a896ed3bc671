#!/usr/bin/env python3
"""How the Wine tools start Wine, without Wine: a stand-in loader records the address layout it
was started with and its arguments. Debian's Wine, started with the kernel's random heap
placement, now and then ends at its start; the tools start every Wine process with the layout
fixed, and the program's arguments arrive as given. Wine puts its server and services in sessions
of their own; under the tools they stay in the caller's session (and so its scheduling group)."""

import os
import stat
import subprocess
import tempfile
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
WINE_RUN = os.path.join(TOP, "tools", "wine", "wine-run")
ADDR_NO_RANDOMIZE = 0x0040000

# Records each start: the personality in hex, the arguments one a line in brackets, then "end".
# Its boot makes the prefix's folder.
LOADER = """#!/bin/sh
case "$1" in *wineboot.exe) mkdir -p "$WINEPREFIX" ;; esac
{ cat /proc/self/personality; for a in "$@"; do printf '[%s]\\n' "$a"; done; echo end; } \\
    >>"$WINEPREFIX.starts"
"""
SERVER = "#!/bin/sh\n"

# Does what Wine does to start its server or a service (setsid), and records its session and
# scheduling group before and after, then its process group and its own id, one a line.
SESSION_LOADER = """#!/bin/sh
case "$1" in *wineboot.exe) mkdir -p "$WINEPREFIX" ;; esac
[ "$1" = detach ] || exit 0
exec python3 -c '
import os
def where():
    try:
        with open("/proc/self/autogroup") as f:
            # Empty for a task in the root group (or with the groups turned off).
            group = (f.read().split() or ["root"])[0]
    except OSError:
        group = "none"
    print(os.getsid(0), group)
where()
os.setsid()
where()
print(os.getpgid(0), os.getpid())
' >"$WINEPREFIX.session"
"""


def tool(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, stat.S_IRWXU)
    return path


def layout_can_be_fixed():
    return subprocess.run(["setarch", "-R", "true"], stderr=subprocess.DEVNULL).returncode == 0


class WineStarts(unittest.TestCase):
    def test_every_wine_process_has_the_layout_fixed_and_the_programs_arguments_as_given(self):
        if not layout_can_be_fixed():
            self.skipTest("this system does not let a process fix its address layout")
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, VN_WINE=tool(os.path.join(tmp, "wine"), LOADER),
                       VN_WINESERVER=tool(os.path.join(tmp, "wineserver"), SERVER))
            env.pop("VN_WINE_FIXED_LAYOUT", None)
            prefix = os.path.join(tmp, "prefix")
            args = ["C:\\t\\program.exe", "two words", "", "--flag=a\"b", "*"]
            run = subprocess.run([WINE_RUN, "--prefix", prefix] + args, env=env,
                                 stderr=subprocess.PIPE, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(prefix + ".starts") as f:
                starts = [s.strip("\n").split("\n") for s in f.read().split("end\n") if s]
        # The prefix's making (boot and settings), then the program.
        self.assertGreater(len(starts), 1)
        for start in starts:
            self.assertTrue(int(start[0], 16) & ADDR_NO_RANDOMIZE, start)
        self.assertEqual(starts[-1][1:], [f"[{a}]" for a in args])

    def test_a_wine_process_that_starts_a_session_stays_in_the_callers_in_a_group_of_its_own(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, VN_WINE=tool(os.path.join(tmp, "wine"), SESSION_LOADER),
                       VN_WINESERVER=tool(os.path.join(tmp, "wineserver"), SERVER))
            prefix = os.path.join(tmp, "prefix")
            run = subprocess.run([WINE_RUN, "--prefix", prefix, "detach"], env=env,
                                 stderr=subprocess.PIPE, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(prefix + ".session") as f:
                before, after, (group, pid) = (line.split() for line in f.read().splitlines())
        # The same session and scheduling group, but out of reach of a terminal's signals.
        self.assertEqual(after, before)
        self.assertEqual(group, pid)


if __name__ == "__main__":
    unittest.main()
