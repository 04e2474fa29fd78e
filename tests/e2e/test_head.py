"""The request head and the time before the upgrade: heads cut anywhere, one deadline
from the accept, and guessed pairing tokens."""
import os
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import RFC_ACCEPT, Server, client_hello, connect, recv_exact, recv_until, upgrade_request  # noqa: E402


def reset_close(s):
    """Closes with a reset, leaving no TIME_WAIT behind on the client's port."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def read_all(s):
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return data


class WholeHead(unittest.TestCase):
    """The request head is read up to its blank line, however the peer cuts it."""

    @classmethod
    def setUpClass(cls):
        cls.srv = Server("--input", "log", "--quiet", "--secret", "s3cret-token")

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def keyed(self):
        return upgrade_request(self.srv.port, extra="Sec-WebSocket-Protocol: swipehost, swipehost.key.s3cret-token\r\n")

    def test_an_upgrade_cut_at_every_byte(self):
        req = self.keyed()
        expected = ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: %s\r\nSec-WebSocket-Protocol: swipehost\r\n\r\n" % RFC_ACCEPT).encode()
        wrong = []
        for cut in range(1, len(req)):
            s = connect(self.srv.port)
            s.sendall(req[:cut])
            time.sleep(0.003)
            s.sendall(req[cut:])
            if recv_until(s, b"\r\n\r\n") != expected:
                wrong.append(cut)
            reset_close(s)
        self.assertEqual(wrong, [])
        # Masked on every path: only the page address printed at start shows it.
        self.assertEqual(self.srv.out.count(b"s3cret-token"), 1)

    def test_one_byte_writes(self):
        for req, status in ((self.keyed(), b"HTTP/1.1 101 "), (b"GET / HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 200 ")):
            with self.subTest(req=req[:5]):
                s = connect(self.srv.port)
                for i in range(len(req)):
                    s.sendall(req[i:i + 1])
                    time.sleep(0.001)
                self.assertTrue(recv_until(s, b"\r\n\r\n").startswith(status))
                s.close()

    def test_the_older_draft_key_bytes_after_the_head(self):
        head = (b"GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
                b"Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nUpgrade: WebSocket\r\n"
                b"Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nOrigin: http://example.com\r\n"
                b"Sec-WebSocket-Protocol: swipehost.key.s3cret-token\r\n\r\n")
        s = connect(self.srv.port)
        s.sendall(head)
        time.sleep(0.05)
        s.sendall(b"^n:ds[4U")
        resp = recv_until(s, b"\r\n\r\n")
        resp += recv_exact(s, resp.index(b"\r\n\r\n") + 4 + 16 - len(resp))
        self.assertTrue(resp.endswith(b"\r\n\r\n8jKS'y:G*Co,Wxa-"), resp)

    def test_a_head_that_does_not_fit_gets_431(self):
        big = upgrade_request(self.srv.port, extra="X-Filler: %s\r\n" % ("x" * 5000))
        s = connect(self.srv.port)
        try:
            s.sendall(big)
        except OSError:
            pass
        resp = read_all(s)
        self.assertTrue(resp.startswith(b"HTTP/1.1 431 Request Header Fields Too Large\r\n"), resp[:100])
        self.assertNotIn(b"101", resp)


class OneDeadline(unittest.TestCase):
    """Everything before the upgrade shares one deadline from the accept."""

    def test_slow_senders_do_not_keep_a_token_holder_out(self):
        with Server("--input", "discard", "--quiet", "--connections", "8", "--upgrade-timeout", "2",
                    "--secret", "s3cret-token", cert=True) as srv:
            hello = client_hello()
            # Every task held by a peer that sends its start, then one more byte every half
            # second: a bare "GET ", a page request, an upgrade, a ClientHello.
            kinds = [(b"GET ", b"x" * 100),
                     (b"GET / HTTP/1.1\r\n", b"X-Slow: " + b"a" * 100),
                     (upgrade_request(srv.port)[:40], b"X-Slow: " + b"a" * 100),
                     (hello[:6], hello[6:])]
            for start, filler in kinds:
                with self.subTest(start=start[:16]):
                    stop = threading.Event()

                    def trickle():
                        try:
                            with connect(srv.port) as s:
                                s.sendall(start)
                                for i in range(len(filler)):
                                    if stop.wait(0.5):
                                        return
                                    s.sendall(filler[i:i + 1])
                        except OSError:
                            pass

                    threads = [threading.Thread(target=trickle) for _ in range(8)]
                    for th in threads:
                        th.start()
                    time.sleep(0.2)
                    begun = time.monotonic()
                    s = connect(srv.port, timeout=10)
                    s.sendall(upgrade_request(srv.port, extra="Sec-WebSocket-Protocol: swipehost.key.s3cret-token\r\n"))
                    resp = recv_until(s, b"\r\n\r\n")
                    waited = time.monotonic() - begun
                    s.close()
                    stop.set()
                    for th in threads:
                        th.join()
                    self.assertTrue(resp.startswith(b"HTTP/1.1 101"), resp)
                    self.assertLess(waited, 2 + 1)


class Guessing(unittest.TestCase):
    """Wrong tokens from one address: a back-off after a few, and one line for many."""

    def attempt(self, srv, token, source="127.0.0.1"):
        s = socket.socket()
        s.settimeout(5)
        s.bind((source, 0))
        s.connect(("127.0.0.1", srv.port))
        s.sendall(upgrade_request(srv.port, extra="Sec-WebSocket-Protocol: swipehost, swipehost.key.%s\r\n" % token))
        admitted = recv_until(s, b"\r\n\r\n").startswith(b"HTTP/1.1 101")
        reset_close(s)
        return admitted

    def test_back_off_after_a_few_wrong_tokens(self):
        with Server("--input", "discard", "--quiet", "--secret", "s3cret-token") as srv:
            for _ in range(10):
                self.assertFalse(self.attempt(srv, "wrong-token"))
            self.assertTrue(self.attempt(srv, "s3cret-token"))  # a few mistakes cost nothing
            for _ in range(11):
                self.assertFalse(self.attempt(srv, "wrong-token"))
            # Backing off: even the right token is not looked at for a while ...
            self.assertFalse(self.attempt(srv, "s3cret-token"))
            # ... from this address only.
            self.assertTrue(self.attempt(srv, "s3cret-token", source="127.0.0.2"))
            time.sleep(0.3)
            self.assertTrue(self.attempt(srv, "s3cret-token"))

    def test_many_refusals_print_one_short_line(self):
        with Server("--input", "discard", "--quiet", "--secret", "s3cret-token") as srv:
            srv.wait_for(b":: touchpad page")
            time.sleep(0.3)  # the page's address and QR code are printed after the listening line
            before = len(srv.out)
            for _ in range(200):
                self.attempt(srv, "guess-%d" % _)
            time.sleep(0.2)
            out = srv.out[before:]
            self.assertEqual(out.count(b"\n"), 1, out[-500:])
            self.assertRegex(out, rb"^\tInvalid or unsupported WebSocket handshake from the client! "
                                  rb"\(127\.0\.0\.1 not paired\)\n$")


class PrintedPaths(unittest.TestCase):
    def test_no_control_reaches_the_terminal_on_any_printed_path(self):
        def draft76(host, origin):
            return (b"GET /demo HTTP/1.1\r\nHost: " + host + b"\r\nConnection: Upgrade\r\n"
                    b"Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nUpgrade: WebSocket\r\n"
                    b"Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nOrigin: " + origin + b"\r\n\r\n^n:ds[4U")

        with Server("--input", "log") as srv:
            for bad in (b"\x1b", b"\x07", b"\x7f", b"\x9b", b"\xc2\x9b", b"\xc2\x9d", b"\r", b"\n"):
                mark = b"a" + bad + b"z"
                shown = b"a" + b"".join(b"\\x%02X" % c for c in bad) + b"z"
                paths = {
                    "request line": b"GET /" + mark + b" HTTP/1.1\r\nHost: x\r\n\r\n",
                    "header": b"GET /chat HTTP/1.1\r\nHost: x\r\nX-A: " + mark + b"\r\nUpgrade: websocket\r\n\r\n",
                    "echoed host and origin": draft76(b"h" + mark, b"http://o" + mark),
                }
                for path, req in paths.items():
                    with self.subTest(bad=bad, path=path):
                        before = len(srv.out)
                        s = connect(srv.port)
                        s.sendall(req)
                        recv_until(s, b"\r\n\r\n")  # the answer, or the close of a refusal
                        s.close()
                        srv.wait_for(b".fin", start=before)
                        out = srv.out[before:]
                        self.assertNotIn(mark, out)
                        self.assertIn(shown, out)
