#!/usr/bin/env python3
"""The seam checker fails on one violating dependency or include line per rule, and passes the
same tree without it."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "inspect",
                       "check-seams")

# rule, object (its target folder), the dependency it adds; the clean case drops the dependency.
DEPENDENCY_CASES = [
    ("engines", "vnposeng/CMakeFiles/vnposeng.dir/poscomp/a.cpp.o", "vnmeaseng/msmtmmgr/b.h"),
    ("engines", "vnmeaseng/CMakeFiles/vnmeaseng.dir/dsp/a.cpp.o", "vnposeng/poscomp/b.h"),
    ("chipsim", "tools/chipsim/CMakeFiles/vn_chipsim_sky.dir/sky/a.cpp.o", "vn_frame/vnhsm/b.h"),
    ("chipsim", "tools/chipsim/CMakeFiles/vn_chipsim.dir/a.cpp.o", "include/vnset.h"),
    ("host", "Navtask/CMakeFiles/navtask_core.dir/a.cpp.o", "vnposeng/instance/b.h"),
    ("host", "Navwarden/CMakeFiles/Navwarden.dir/a.cpp.o", "include/vnme_if.h"),
]


# One clean object for each rule's targets, so that every rule finds what it governs.
CLEAN = [
    ("vnposeng/CMakeFiles/vnposeng.dir/a.cpp.o", ["vnposeng/a.h", "include/vnset.h"]),
    ("vnmeaseng/CMakeFiles/vnmeaseng.dir/a.cpp.o", ["vnmeaseng/a.h", "include/vnset.h"]),
    ("tools/chipsim/CMakeFiles/vn_chipsim.dir/a.cpp.o", ["tools/chipsim/a.h", "include/vntypes.h"]),
    ("Navtask/CMakeFiles/Navtask.dir/a.cpp.o", ["Navtask/a.h"]),
]


def run(build, source, rule, deps_text):
    deps = os.path.join(build, "deps.txt")
    with open(deps, "w", encoding="utf-8") as f:
        f.write(deps_text)
    return subprocess.run([sys.executable, CHECKER, "--deps", deps, build, source, rule],
                          capture_output=True, text=True)


def deps_entry(obj, deps):
    lines = [f"{obj}: #deps {len(deps)}, deps mtime 1 (VALID)"]
    return "\n".join(lines + [f"    ../../{d}" for d in deps]) + "\n\n"


class Seams(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.source = self.tmp.name
        self.build = os.path.join(self.source, "build", "native")
        os.makedirs(self.build)
        os.makedirs(os.path.join(self.source, "include"))
        for name in ("vntypes.h", "vnset.h"):
            self.write(f"include/{name}", "#pragma once\n")

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.source, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def test_each_dependency_rule_fails_on_its_violating_line(self):
        for rule, obj, bad in DEPENDENCY_CASES:
            with self.subTest(rule=rule, dependency=bad):
                clean = "".join(deps_entry(o, d) for o, d in CLEAN)
                self.assertEqual(run(self.build, self.source, rule, clean).returncode, 0)
                result = run(self.build, self.source, rule, clean + deps_entry(obj, [bad]))
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"depends on {bad}", result.stderr)

    def test_a_rule_whose_targets_were_not_built_fails(self):
        other = deps_entry("vn_frame/CMakeFiles/vn_frame.dir/a.cpp.o", ["vn_frame/a.h"])
        result = run(self.build, self.source, "engines", other)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no object found", result.stderr)

    def test_include_headers_include_only_each_other(self):
        self.write("include/vnmeas.h", '#pragma once\n#include "vntypes.h"\n#include <stdint.h>\n')
        self.assertEqual(run(self.build, self.source, "include", "").returncode, 0)
        for bad in ('#include "vnposeng/poscomp/vnpe_kf.h"', '#include "vnmissing.h"'):
            with self.subTest(line=bad):
                self.write("include/vnbad.h", f"#pragma once\n{bad}\n")
                result = run(self.build, self.source, "include", "")
                self.assertEqual(result.returncode, 1)
                self.assertIn("include/vnbad.h includes", result.stderr)


if __name__ == "__main__":
    unittest.main()
