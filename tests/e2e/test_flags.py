"""The command line: help, version, and a clear refusal of bad flags."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BIN, PortLease, Server, make_cert  # noqa: E402

# No locale at all, as under a service manager: the program must not depend on one.
NO_LOCALE = {"LANG": "", "LC_ALL": "", "LC_CTYPE": ""}


def run(*args, cwd=None):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env.update(NO_LOCALE)
    with tempfile.TemporaryDirectory() as home:
        env["HOME"] = home
        return subprocess.run([BIN] + list(args), capture_output=True, timeout=20, env=env, cwd=cwd or home,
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
            (["--secret", "s3cret7"], b"--secret takes auto or 8 to 128 characters"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertIn(message, r.stdout)
                self.assertIn(b"\nusage: swipehost [options]\n", r.stdout)

    def test_usage_names_the_exit_codes(self):
        r = run("--help")
        self.assertIn(b"Exit codes: 0 after Esc, Q or a stop signal; 1 when the port cannot be opened", r.stdout)

    def test_port_in_use_exits_1(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        try:
            r = run("--input", "discard", "--address", "127.0.0.1", "--port", str(taken.getsockname()[1]))
        finally:
            taken.close()
        self.assertEqual(r.returncode, 1, r.stdout)
        self.assertIn(b"bind(so, (sockaddr *) &addr_local, sizeof(addr_local))\n   ^ERROR: 98, ", r.stdout)

    def test_x11_input_without_a_display_exits_2(self):
        r = run("--input", "x11", "--port", "1")
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"!! input: cannot inject into an X display", r.stdout)


class Certificate(unittest.TestCase):
    """A file named by --cert must serve; the built-in names may be missing or broken."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="swipehost-cert-")
        d = cls.dir.name
        make_cert(d, "good.pem")
        make_cert(d, "other.pem")
        with open(os.path.join(d, "good.pem.crt"), "rb") as f:
            crt = f.read()
        with open(os.path.join(d, "other.pem.key"), "rb") as f:
            other_key = f.read()
        for name, data in (("cert-only.pem", crt), ("wrong-key.pem", crt + other_key), ("empty.pem", b"")):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        # A name outside ASCII, in Cyrillic and Latin.
        cls.non_ascii = "сертификат-ü.pem"
        shutil.copy(os.path.join(d, "good.pem"), os.path.join(d, cls.non_ascii).encode())

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def test_a_named_file_that_cannot_serve_exits_2_saying_why(self):
        rows = [
            ("missing.pem", b"cannot be opened (No such file or directory)"),
            ("empty.pem", b"holds no PEM certificate"),
            ("cert-only.pem", b"holds no private key"),
            ("wrong-key.pem", b"its private key does not belong to its certificate"),
        ]
        for name, why in rows:
            with self.subTest(name=name), PortLease() as lease:
                r = run("--input", "discard", "--port", str(lease.port), "--cert", self.path(name))
                self.assertEqual(r.returncode, 2, r.stdout)
                lines = [line for line in r.stdout.splitlines() if line.startswith(b"!! ")]
                self.assertEqual(len(lines), 1, r.stdout)
                self.assertTrue(lines[0].startswith(b"!! --cert " + self.path(name).encode() + b": " + why), lines)
                self.assertNotIn(b"waiting for client connection", r.stdout)

    def test_a_name_outside_ascii_is_loaded_without_a_locale(self):
        with Server("--input", "discard", "--cert", self.path(self.non_ascii), env=NO_LOCALE) as srv:
            self.assertIn(b"WS WSS  max connections", srv.out)

    def test_the_built_in_names_fall_back_quietly(self):
        with tempfile.TemporaryDirectory() as d, PortLease() as lease:
            with open(os.path.join(d, "swipehost.pem"), "wb") as f:
                f.write(b"not a certificate\n")
            env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            env["HOME"] = d
            p = subprocess.Popen([BIN, "--input", "discard", "--port", str(lease.port)], cwd=d, env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                out = b""
                while b"waiting for client connection" not in out:
                    chunk = p.stdout.read1(4096)
                    if not chunk:
                        break
                    out += chunk
            finally:
                p.terminate()
                p.wait(10)
            self.assertIn(b"WS  max connections", out)
            self.assertNotIn(b"!! ", out)


if __name__ == "__main__":
    unittest.main()
