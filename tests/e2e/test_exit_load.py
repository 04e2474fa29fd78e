"""Stopping the program while plain and TLS connections are starting: SIGTERM, SIGINT and
the q key each end it with exit status 0, never with a signal (a core would hold the key
and the pairing token)."""
import os
import pty
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BIN, PortLease, make_cert, upgrade_request  # noqa: E402
from tls_client import tls_context  # noqa: E402

SANITIZED = bool(os.environ.get("SWIPEHOST_SANITIZE"))
# A sanitizer build starts and stops several times slower; it looks for reports, the plain
# build for the fault at exit.
ROUNDS = int(os.environ.get("SWIPEHOST_EXIT_ROUNDS", "12" if SANITIZED else "50"))


class Burst:
    """Threads that open plain and TLS connections as fast as they can until stopped;
    every other TLS connection stops after its ClientHello, so that handshakes are in
    flight whenever the stop comes."""

    def __init__(self, port, threads=6):
        self.port = port
        self.stop = threading.Event()
        self.connects = 0
        self.ctx = tls_context()
        self.threads = [threading.Thread(target=self.run, args=(i,), daemon=True) for i in range(threads)]
        for t in self.threads:
            t.start()

    def one(self, kind):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=2)
        try:
            if kind == 0:
                s.sendall(upgrade_request(self.port))
                s.recv(256)
            elif kind == 1:
                t = self.ctx.wrap_socket(s, server_hostname="localhost")
                s = t
                t.sendall(upgrade_request(self.port))
                t.recv(256)
            else:
                inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
                obj = self.ctx.wrap_bio(inc, out)
                try:
                    obj.do_handshake()
                except ssl.SSLWantReadError:
                    pass
                s.sendall(out.read())
        finally:
            s.close()

    def run(self, i):
        kind = i % 3
        while not self.stop.is_set():
            try:
                self.one(kind)
                self.connects += 1
            except (OSError, ssl.SSLError):
                time.sleep(0.005)
            kind = (kind + 1) % 3

    def end(self):
        self.stop.set()
        for t in self.threads:
            t.join(5)


class ExitUnderLoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="swipehost-exit-")
        make_cert(cls.dir.name)
        cls.env = dict(os.environ, HOME=cls.dir.name, XDG_CONFIG_HOME=os.path.join(cls.dir.name, ".config"))
        cls.env.pop("DISPLAY", None)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def start(self, port):
        """The program with a terminal for its input (so that q is read) and pipes for its
        output; returns the process, the terminal's writing end and the output reader."""
        master, slave = pty.openpty()
        proc = subprocess.Popen([BIN, "--port", str(port), "--address", "127.0.0.1", "--input", "discard",
                                 "--connections", "16", "--quiet", "--upgrade-timeout", "1"],
                                cwd=self.dir.name, env=self.env, stdin=slave, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        os.close(slave)
        out = bytearray()
        err = bytearray()
        listening = threading.Event()

        def pump(stream, buf, watch):
            while True:
                chunk = stream.read1(65536)
                if not chunk:
                    break
                buf.extend(chunk)
                if watch and b":: waiting for client connection..." in buf:
                    listening.set()

        readers = [threading.Thread(target=pump, args=(proc.stdout, out, True), daemon=True),
                   threading.Thread(target=pump, args=(proc.stderr, err, False), daemon=True)]
        for r in readers:
            r.start()
        if not listening.wait(20):
            proc.kill()
            proc.wait()
            os.close(master)
            proc.stdout.close()
            proc.stderr.close()
            self.fail("not listening:\n%s\n%s" % (out.decode(errors="replace"), err.decode(errors="replace")))
        return proc, master, readers, out, err

    def test_stop_during_connection_burst(self):
        ways = ["SIGTERM", "SIGINT", "q"]
        busy = 0
        for rnd in range(ROUNDS):
            for way in ways:
                with PortLease() as lease:  # held until the program listens
                    port = lease.port
                    proc, master, readers, out, err = self.start(port)
                burst = Burst(port)
                # Let connections pile up, then stop at a point that moves from round to round.
                time.sleep(0.05 + (rnd % 7) * 0.02)
                before = burst.connects
                if way == "q":
                    os.write(master, b"q")
                else:
                    proc.send_signal(signal.SIGINT if way == "SIGINT" else signal.SIGTERM)
                try:
                    code = proc.wait(20)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    code = proc.wait()
                burst.end()
                for r in readers:
                    r.join(5)
                proc.stdout.close()
                proc.stderr.close()
                os.close(master)
                busy += before > 0
                self.assertEqual(0, code, "round %d, %s: exit status %s\nstderr:\n%s" % (
                    rnd, way, code, err.decode(errors="replace")[-4000:]))
                if SANITIZED:
                    self.assertNotIn(b"Sanitizer", bytes(err), "round %d, %s" % (rnd, way))
        # The stops really came while connections were being made.
        self.assertGreater(busy, ROUNDS * len(ways) * 3 // 4)


if __name__ == "__main__":
    unittest.main()
