"""Started the way the systemd user unit starts it: no terminal, standard input closed or
empty, every flag from the settings file, output into a pipe (the journal). It must
serve, not wait for keys nor spin on the dead input, and end on SIGTERM; also with all
three standard streams closed. And the unit file itself passes systemd's own check."""
import configparser
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from support import BIN, UNIT, main_or_skip, program_env, write_settings
from harness import ACK, PortLease, connect, frame, recv_exact, recv_until, upgrade_request


def close_stdin():
    os.close(0)


def empty_pipe():
    r, w = os.pipe()
    os.close(w)
    return r


class Detached:
    """The program in a session of its own, its output collected from a pipe."""

    def __init__(self, home, stdin):
        kw = {"stdin": subprocess.DEVNULL} if stdin == "null" else {}
        if stdin == "closed":
            kw["preexec_fn"] = close_stdin
        if stdin == "eof":
            self.pipe = empty_pipe()
            kw["stdin"] = self.pipe
        self.proc = subprocess.Popen([BIN], cwd=home, env=program_env(home), start_new_session=True,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)
        if stdin == "eof":
            os.close(self.pipe)
        self.out = bytearray()
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._pump, daemon=True)
        self.reader.start()

    def _pump(self):
        for chunk in iter(lambda: self.proc.stdout.read1(65536), b""):
            with self.cond:
                self.out += chunk
                self.cond.notify_all()

    def wait_for(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        with self.cond:
            while text not in self.out:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise AssertionError("no %r in:\n%s" % (text, bytes(self.out).decode(errors="replace")))
                self.cond.wait(0.1)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.reader.join(5)
            self.proc.stdout.close()


class WithoutATerminal(unittest.TestCase):
    def test_serves_from_the_settings_file_and_ends_on_sigterm(self):
        for stdin in ("closed", "null", "eof"):
            with self.subTest(stdin=stdin), tempfile.TemporaryDirectory() as home, PortLease() as lease:
                port = lease.port
                write_settings(home, "port = %d\ninput = log\n" % port)
                p = Detached(home, stdin)
                try:
                    p.wait_for(b":: waiting for client connection...")
                    self.assertIn(b":: settings from ", p.out)
                    s = connect(port)
                    s.sendall(upgrade_request(port))
                    self.assertTrue(recv_until(s, b"\r\n\r\n").startswith(b"HTTP/1.1 101"))
                    s.sendall(frame("touchmove 3,4"))
                    self.assertEqual(recv_exact(s, len(ACK)), ACK)
                    s.close()
                    # Idle, it waits: no key wait spinning on the closed or empty input.
                    before = p.cpu_seconds()
                    time.sleep(1.0)
                    self.assertLess(p.cpu_seconds() - before, 0.3)
                    self.assertIsNone(p.proc.poll(), "ended by itself")
                finally:
                    code = p.stop()
                self.assertEqual(code, 0, bytes(p.out).decode(errors="replace"))


class StandardStreamsClosed(unittest.TestCase):
    def test_serves_and_ends_on_sigterm(self):
        # Without its output to read, the port answering is the sign of life.
        for closed in ((1,), (0, 1), (0, 1, 2)):
            with self.subTest(closed=closed), tempfile.TemporaryDirectory() as home, PortLease() as lease:
                port = lease.port
                write_settings(home, "port = %d\ninput = log\n" % port)
                p = subprocess.Popen([BIN], cwd=home, env=program_env(home), start_new_session=True,
                                     stderr=subprocess.DEVNULL, preexec_fn=lambda: [os.close(fd) for fd in closed])
                try:
                    deadline = time.monotonic() + 15
                    while True:
                        try:
                            s = connect(port)
                            break
                        except OSError:
                            self.assertIsNone(p.poll(), "ended by itself")
                            self.assertLess(time.monotonic(), deadline, "never listened")
                            time.sleep(0.05)
                    s.sendall(upgrade_request(port))
                    self.assertTrue(recv_until(s, b"\r\n\r\n").startswith(b"HTTP/1.1 101"))
                    s.sendall(frame("touchmove 3,4"))
                    self.assertEqual(recv_exact(s, len(ACK)), ACK)
                    s.close()
                    time.sleep(0.2)
                    self.assertIsNone(p.poll(), "ended by itself")
                finally:
                    if p.poll() is None:
                        p.send_signal(signal.SIGTERM)
                    code = p.wait(10)
                self.assertEqual(code, 0)


class UserUnit(unittest.TestCase):
    def test_systemd_accepts_the_unit(self):
        with tempfile.TemporaryDirectory() as d:
            with open(UNIT) as f:
                text = f.read()
            # The unit names the installed program; systemd checks that it is there.
            text = re.sub(r"(?m)^ExecStart=\S+", "ExecStart=" + BIN, text)
            path = os.path.join(d, "swipehost.service")
            with open(path, "w") as f:
                f.write(text)
            runtime = os.path.join(d, "runtime")
            os.mkdir(runtime, 0o700)
            r = subprocess.run(["systemd-analyze", "verify", "--user", "--man=no", path], capture_output=True,
                               text=True, timeout=60, env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
            self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_starts_with_the_session_and_takes_no_flags(self):
        unit = configparser.ConfigParser(strict=False, interpolation=None)
        unit.optionxform = str
        unit.read(UNIT)
        self.assertEqual(unit["Unit"]["After"], "graphical-session.target")
        self.assertEqual(unit["Unit"]["PartOf"], "graphical-session.target")
        self.assertEqual(unit["Install"]["WantedBy"], "graphical-session.target")
        self.assertEqual(unit["Service"]["Restart"], "on-failure")
        exec_start = unit["Service"]["ExecStart"].split()
        self.assertEqual(len(exec_start), 1, "flags belong in the settings file, where the command line would win")
        self.assertTrue(exec_start[0].endswith("/bin/swipehost"))


if __name__ == "__main__":
    main_or_skip(unittest.main, tools=("systemd-analyze",), files=(BIN, UNIT))
