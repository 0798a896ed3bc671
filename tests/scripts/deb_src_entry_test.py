#!/usr/bin/env python3
"""The set-up step that adds deb-src for the machine's own apt sources, on sample source files
in a temporary root (both formats), never on the machine's."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "deb-src-entry")
ENTRY = os.path.join("etc", "apt", "sources.list.d", "vantrel-deb-src.sources")

OS_RELEASE = 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nID=debian\nVERSION_ID="12"\n' \
             'VERSION_CODENAME=bookworm\n'

# A local mirror in the deb822 form: two stanzas, a disabled one, a comment, a suite list.
DEB822 = """# the site's mirror
Types: deb
URIs: file:/srv/mirror/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/site-archive.gpg

Types: deb
URIs: file:/srv/mirror/debian-security
Suites: bookworm-security
Components: main

Types: deb
Enabled: no
URIs: file:/srv/old/debian
Suites: bookworm
Components: main
"""

# The same kind of machine in the one-line form, with options.
ONE_LINE = """# mirror through a proxy
deb [arch=amd64 signed-by=/usr/share/keyrings/proxy.gpg] file:/var/cache/proxy/debian bookworm main
deb file:/var/cache/proxy/debian bookworm-updates main
"""


class DebSrcEntry(unittest.TestCase):
    def setUp(self):
        self.new_root()

    def tearDown(self):
        self.tmp.cleanup()

    def new_root(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        os.makedirs(os.path.join(self.root, "etc", "apt", "sources.list.d"))
        self.write(os.path.join("etc", "os-release"), OS_RELEASE)

    def write(self, relative, text):
        with open(os.path.join(self.root, relative), "w", encoding="utf-8") as f:
            f.write(text)

    def run_step(self):
        done = subprocess.run([sys.executable, SCRIPT, "--root", self.root],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout.strip(), done.stderr

    def entry(self):
        path = os.path.join(self.root, ENTRY)
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return f.read()

    def test_each_format_gives_the_release_suite_of_its_own_mirror_and_a_rerun_changes_nothing(self):
        cases = [
            ("deb822", os.path.join("etc", "apt", "sources.list.d", "site.sources"), DEB822,
             "Types: deb-src\nURIs: file:/srv/mirror/debian\nSuites: bookworm\n"
             "Components: main contrib\nSigned-By: /usr/share/keyrings/site-archive.gpg\n"),
            ("one line", os.path.join("etc", "apt", "sources.list"), ONE_LINE,
             "Types: deb-src\nURIs: file:/var/cache/proxy/debian\nSuites: bookworm\n"
             "Components: main\nSigned-By: /usr/share/keyrings/proxy.gpg\n"),
        ]
        for name, path, text, expected in cases:
            with self.subTest(name):
                self.tmp.cleanup()
                self.new_root()
                self.write(path, text)
                self.assertEqual(self.run_step()[:2], (0, "changed"))
                self.assertEqual(self.entry(), expected)
                before = os.stat(os.path.join(self.root, ENTRY)).st_mtime_ns
                self.assertEqual(self.run_step()[:2], (0, "unchanged"))
                self.assertEqual(os.stat(os.path.join(self.root, ENTRY)).st_mtime_ns, before)

    def test_a_changed_mirror_rewrites_the_entry(self):
        self.write(os.path.join("etc", "apt", "sources.list"), ONE_LINE)
        self.run_step()
        self.write(os.path.join("etc", "apt", "sources.list"),
                   "deb file:/srv/new/debian bookworm main\n")
        self.assertEqual(self.run_step()[:2], (0, "changed"))
        self.assertIn("URIs: file:/srv/new/debian\n", self.entry())
        self.assertNotIn("proxy", self.entry())

    def test_a_mirror_that_offers_sources_already_needs_no_entry(self):
        self.write(os.path.join("etc", "apt", "sources.list.d", "site.sources"),
                   DEB822.replace("Types: deb\nURIs: file:/srv/mirror/debian\n",
                                  "Types: deb deb-src\nURIs: file:/srv/mirror/debian\n", 1))
        self.assertEqual(self.run_step()[:2], (0, "unchanged"))
        self.assertIsNone(self.entry())

    def test_an_inline_signing_key_keeps_its_lines(self):
        self.write(os.path.join("etc", "apt", "sources.list.d", "site.sources"),
                   "Types: deb\nURIs: file:/srv/m\nSuites: bookworm\nComponents: main\n"
                   "Signed-By:\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n abc\n"
                   " -----END PGP PUBLIC KEY BLOCK-----\n")
        self.assertEqual(self.run_step()[0], 0)
        self.assertTrue(self.entry().endswith(
            "Signed-By: \n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n abc\n"
            " -----END PGP PUBLIC KEY BLOCK-----\n"), self.entry())

    def test_without_a_source_of_the_release_it_stops_and_says_what_to_add(self):
        self.write(os.path.join("etc", "apt", "sources.list"),
                   "deb file:/srv/other/debian trixie main\n")
        # Files apt does not read are not sources either.
        self.write(os.path.join("etc", "apt", "sources.list.d", "old.list.disabled"),
                   "deb file:/srv/mirror/debian bookworm main\n")
        code, out, err = self.run_step()
        self.assertEqual(code, 1)
        self.assertIn("deb <mirror URI> bookworm main", err)
        self.assertIn("/etc/apt/sources.list", err)
        self.assertIsNone(self.entry())


if __name__ == "__main__":
    unittest.main()
