"""The command line: help, version, and a clear refusal of bad flags."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BIN  # noqa: E402


def run(*args):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    with tempfile.TemporaryDirectory() as home:
        env["HOME"] = home
        return subprocess.run([BIN] + list(args), capture_output=True, timeout=20, env=env, cwd=home,
                              stdin=subprocess.DEVNULL)


class Flags(unittest.TestCase):
    def test_help_and_version(self):
        r = run("--help")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"usage: swipehost [options]\n"), r.stdout)
        for flag in (b"--port", b"--address", b"--connections", b"--cert", b"--quiet", b"--input"):
            self.assertIn(flag, r.stdout)
        r = run("--version")
        self.assertEqual(r.returncode, 0)
        self.assertRegex(r.stdout, rb"^swipehost \d+\.\d+\.\d+\n$")

    def test_bad_flags_and_values_exit_2_with_the_usage(self):
        rows = [
            (["--bogus"], b"unknown option: '--bogus'"),
            (["--port"], b"--port needs a port number"),
            (["--port", "0"], b"--port needs a port number"),
            (["--port", "65536"], b"--port needs a port number"),
            (["--port", "8x"], b"--port needs a port number"),
            (["--address", "300.1.1.1"], b"--address needs an IPv4 address"),
            (["--connections", "0"], b"--connections needs a number"),
            (["--connections", "-5"], b"--connections needs a number"),
            (["--input", "mouse"], b"--input takes"),
            (["--connect", "10.0.0.1"], b"--connect needs A.B.C.D:PORT"),
            (["--upgrade-timeout", "0"], b"--upgrade-timeout needs seconds"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertIn(message, r.stdout)
                self.assertIn(b"\nusage: swipehost [options]\n", r.stdout)

    def test_x11_input_without_a_display_exits_2(self):
        r = run("--input", "x11", "--port", "1")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"!! input: cannot inject into an X display", r.stdout)


if __name__ == "__main__":
    unittest.main()
