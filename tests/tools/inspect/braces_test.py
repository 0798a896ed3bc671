#!/usr/bin/env python3
"""The brace checker names each unbraced body with its line, and passes braced code and the
forms that only look like bodies (a do's while, else if, keywords in comments, strings and
macros)."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tools", "inspect",
                       "check-braces")

# source, the lines (with their keyword) the checker must name
CASES = [
    ("void f(int a)\n{\n    if (a)\n        g();\n}\n", ["3: 'if'"]),
    ("void f(int a)\n{\n    if (a)\n    {\n        g();\n    }\n    else\n        h();\n}\n",
     ["7: 'else'"]),
    ("void f()\n{\n    for (int i = 0; i < 3; ++i)\n        g(i);\n}\n", ["3: 'for'"]),
    ("void f()\n{\n    while (g(\n               1))\n        h();\n}\n", ["3: 'while'"]),
    ("void f()\n{\n    do\n        g();\n    while (h());\n}\n", ["3: 'do'"]),
    ("void f(int a)\n{\n    if (a) return;\n}\n", ["3: 'if'"]),
    ("void f(int a)\n{\n    if constexpr (sizeof(a) == 4)\n        g();\n}\n", ["3: 'if'"]),
    # braced, or no body of its own
    ("void f(int a)\n{\n    if (a)\n    {\n        g();\n    }\n    else if (a > 1)\n    {\n"
     "        h();\n    }\n}\n", []),
    ("void f()\n{\n    do\n    {\n        g();\n    } while (h());\n}\n", []),
    ("void f()\n{\n    // if (a) g();\n    /* for (;;) g(); */\n    s(\"while (1) x;\", 'i');\n}\n",
     []),
    ("#define LOOP(n) for (int i = 0; i < n; ++i) \\\n    g(i)\nint x = 1'000;\n", []),
    ("auto s = R\"(if (a) g();)\";\n", []),
]


class Braces(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "a.cpp")
            for source, want in CASES:
                with self.subTest(source=source):
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(source)
                    r = subprocess.run([sys.executable, CHECKER, path], capture_output=True,
                                       text=True)
                    got = [line.split(":", 1)[1].split(" body")[0] for line in r.stdout.splitlines()]
                    self.assertEqual(got, want)
                    self.assertEqual(r.returncode, 1 if want else 0)


if __name__ == "__main__":
    unittest.main()
