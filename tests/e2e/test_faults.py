"""Misbehaving peers: after each, a well-behaved client must be served at once."""
import errno
import os
import resource
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import ACK, Server, client_hello, connect, frame, recv_exact, recv_until, upgrade_request, upgraded  # noqa: E402
from bursts import held, reset_burst, served, served_at_once, wait_until  # noqa: E402


def rst(s):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server("--input", "log", "--connections", "8", "--upgrade-timeout", "2", cert=True)

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def well_behaved(self):
        s = upgraded(self.srv.port)
        s.sendall(frame("touchmove 1,1"))
        self.assertEqual(recv_exact(s, 6), ACK)
        s.close()

    def test_disconnect_mid_upgrade(self):
        s = connect(self.srv.port)
        s.sendall(upgrade_request(self.srv.port)[:30])
        s.close()
        self.well_behaved()

    def test_disconnect_mid_frame(self):
        s = upgraded(self.srv.port)
        s.sendall(frame("touchmove 5,5")[:7])
        s.close()
        self.well_behaved()

    def test_disconnect_mid_tls_handshake(self):
        raw = connect(self.srv.port)
        raw.sendall(client_hello())  # the ClientHello, then silence and a close
        raw.recv(100)
        raw.close()
        self.well_behaved()

    def test_connection_resets(self):
        for stage in range(3):
            s = connect(self.srv.port)
            if stage >= 1:
                s.sendall(upgrade_request(self.srv.port))
                recv_until(s, b"\r\n\r\n")
            if stage >= 2:
                s.sendall(frame("touchmove 1,1"))
                recv_exact(s, 6)
            rst(s)
        self.well_behaved()

    def test_garbage_after_upgrade(self):
        s = upgraded(self.srv.port)
        s.sendall(os.urandom(3000))
        s.settimeout(5)
        try:
            while s.recv(4096):
                pass
        except (ConnectionResetError, socket.timeout):
            pass
        s.close()
        self.well_behaved()

    def test_frame_larger_than_the_buffer(self):
        s = upgraded(self.srv.port)
        big = frame("x" * 20000)
        try:
            s.sendall(big)
        except (BrokenPipeError, ConnectionResetError):
            pass
        s.settimeout(5)
        try:
            # Refused as too big (close status 1009), then the connection ends.
            self.assertEqual(recv_exact(s, 4), b"\x88\x02\x03\xf1")
            self.assertEqual(s.recv(100), b"")
        except ConnectionResetError:
            pass
        s.close()
        self.well_behaved()

    def test_length_near_two_to_the_64(self):
        for length in (2 ** 64 - 1, 2 ** 64 - 8, 2 ** 63):
            s = upgraded(self.srv.port)
            s.sendall(bytes([0x81, 0xFF]) + struct.pack(">Q", length) + b"\x01\x02\x03\x04abcd")
            s.settimeout(5)
            # Known from the header to be too big: refused with 1009, no crash.
            self.assertEqual(recv_exact(s, 4), b"\x88\x02\x03\xf1")
            s.close()
        self.well_behaved()
        self.assertIsNone(self.srv.proc.poll())

    def test_flood_beyond_the_backlog(self):
        flood = []
        for _ in range(200):
            try:
                c = socket.socket()
                c.setblocking(False)
                c.connect_ex(("127.0.0.1", self.srv.port))
                flood.append(c)
            except OSError:
                break
        for c in flood:
            c.close()
        self.well_behaved()

    def test_silent_connections_time_out(self):
        silent = [connect(self.srv.port) for _ in range(8)]  # every task held
        start = time.monotonic()
        self.well_behaved()  # served once the time limit frees a task
        self.assertLess(time.monotonic() - start, 10)
        for s in silent:
            s.close()


class AcceptFailures(unittest.TestCase):
    """A failed accept caused by one connection, or by a passing shortage, must not stop
    the server: afterwards every well-behaved client is served."""

    def test_burst_of_reset_connections(self):
        with Server("--input", "discard", "--quiet") as srv:
            reset_burst(srv.port, 400)
            self.assertEqual(served(srv.port, 40), 40)
            self.assertEqual(served_at_once(srv.port, 32), 32)  # every task still serves
            self.assertNotIn(b"accept(", srv.out)

    def test_out_of_descriptors_for_a_while(self):
        with Server("--input", "discard", "--connections", "8", "--upgrade-timeout", "1") as srv:
            pid = srv.proc.pid
            in_use = len(os.listdir("/proc/%d/fd" % pid))
            soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
            # Room for two connections: the third accept finds no descriptor.
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (in_use + 2, hard))
            silent = held(srv.port, 8)
            self.assertTrue(wait_until(lambda: b"^ERROR: %d" % errno.EMFILE in srv.out),
                            srv.out.decode(errors="replace"))
            for s in silent:
                s.close()
            self.assertEqual(served(srv.port, 40), 40)
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
            self.assertEqual(served_at_once(srv.port, 8), 8)  # no task has given up
            self.assertIsNone(srv.proc.poll())


if __name__ == "__main__":
    unittest.main()
