"""Mutated TLS traffic on 8 connections at once: handshakes and records with bytes flipped,
cut short or followed by early closes, while the program's reader and writer threads serve
and end connection after connection. The program must stay up and serve a well-behaved
client afterwards; built with a sanitizer, it must report nothing (this is the run that
found the transport's data races under ThreadSanitizer)."""
import os
import random
import socket
import ssl
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import ACK, Server, frame, upgrade_request  # noqa: E402
from tls_client import tls_context  # noqa: E402

CONNECTIONS = 8
SECONDS = float(os.environ.get("SWIPEHOST_MUTATE_SECONDS", "12"))
SANITIZED = bool(os.environ.get("SWIPEHOST_SANITIZE"))


def mutate(rng, data):
    """Flips one to three bytes, or cuts the data short."""
    if not data:
        return data
    b = bytearray(data)
    if rng.random() < 0.2:
        return bytes(b[:rng.randrange(len(b))])
    for _ in range(rng.randint(1, 3)):
        i = rng.randrange(len(b))
        b[i] ^= 1 << rng.randrange(8)
    return bytes(b)


class Peer:
    """One TLS client over a raw socket, whose ciphertext can be changed on its way out."""

    def __init__(self, port, ctx):
        self.raw = socket.create_connection(("127.0.0.1", port), timeout=0.5)
        self.raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.inc, self.out = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.obj = ctx.wrap_bio(self.inc, self.out, server_hostname="localhost")

    def flush(self, change=None):
        data = self.out.read()
        if change:
            data = change(data)
        if data:
            self.raw.sendall(data)

    def pump(self):
        data = self.raw.recv(65536)
        if not data:
            raise ConnectionError("closed")
        self.inc.write(data)

    def handshake(self, change=None):
        while True:
            try:
                self.obj.do_handshake()
                self.flush()
                return
            except ssl.SSLWantReadError:
                self.flush(change)
                change = None  # only the first flight
                self.pump()

    def read_some(self):
        while True:
            try:
                return self.obj.read(65536)
            except ssl.SSLWantReadError:
                self.pump()

    def close(self):
        self.raw.close()


def one_connection(port, ctx, rng, stats):
    try:
        p = Peer(port, ctx)
    except OSError:
        return  # refused or timed out while the program is busy; it is checked below
    try:
        roll = rng.random()
        if roll < 0.15:
            p.handshake(lambda d: mutate(rng, d))  # a changed ClientHello
            return
        p.handshake()
        p.obj.write(upgrade_request(port))
        p.flush()
        if roll < 0.25:
            return  # gone before the answer
        while b"\r\n\r\n" not in p.read_some():
            pass
        for _ in range(rng.randint(1, 6)):
            p.obj.write(frame("touchmove %d,%d" % (rng.randint(-9, 9), rng.randint(-9, 9))))
            if rng.random() < 0.3:
                p.flush(lambda d: mutate(rng, d))  # a record the server cannot open
            else:
                p.flush()
            if rng.random() < 0.5:
                p.read_some()
                stats["acks"] += 1
        if rng.random() < 0.3:
            try:
                p.obj.unwrap()  # a close alert
            except ssl.SSLWantReadError:
                pass
            p.flush()
    except (OSError, ssl.SSLError, ConnectionError, ValueError):
        pass
    finally:
        p.close()


class MutatedTls(unittest.TestCase):
    def test_eight_connections_of_mutated_tls(self):
        with Server("--input", "discard", "--connections", str(CONNECTIONS), "--quiet", "--upgrade-timeout", "2",
                    cert=True) as srv:
            ctx = tls_context()
            stats = {"connections": 0, "acks": 0}
            deadline = time.monotonic() + SECONDS

            def worker(seed):
                rng = random.Random(seed)
                while time.monotonic() < deadline and srv.proc.poll() is None:
                    one_connection(srv.port, ctx, rng, stats)
                    stats["connections"] += 1

            threads = [threading.Thread(target=worker, args=(1000 + i,)) for i in range(CONNECTIONS)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertIsNone(srv.proc.poll(), srv.err.decode(errors="replace")[-4000:])
            self.assertGreater(stats["connections"], CONNECTIONS * 10)
            self.assertGreater(stats["acks"], 0)

            # Still serving: a well-behaved TLS client gets its acknowledgement.
            p = Peer(srv.port, ctx)
            p.handshake()
            p.obj.write(upgrade_request(srv.port))
            p.flush()
            head = b""
            while b"\r\n\r\n" not in head:
                head += p.read_some()
            self.assertTrue(head.startswith(b"HTTP/1.1 101"), head)
            p.obj.write(frame("touchmove 1,1"))
            p.flush()
            got = head.split(b"\r\n\r\n", 1)[1]
            while len(got) < len(ACK):
                got += p.read_some()
            self.assertEqual(ACK, got[:len(ACK)])
            p.close()
            code = srv.stop()
            self.assertEqual(0, code)
            if SANITIZED:
                self.assertNotIn(b"Sanitizer", srv.err, srv.err.decode(errors="replace")[-6000:])


if __name__ == "__main__":
    unittest.main()
