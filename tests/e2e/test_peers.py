"""Ordinary peers the program must get along with: a client library's keep-alive pings,
fragmented messages, subprotocol offers that carry the pairing key, and a client that
stops sending right after its last frame."""
import asyncio
import logging
import os
import socket
import ssl
import sys
import unittest

import websockets

sys.path.insert(0, os.path.dirname(__file__))
from harness import ACK, Server, frame, recv_exact, recv_until, upgrade_request, upgraded  # noqa: E402
from tls_client import tls_context  # noqa: E402

TOKEN = "s3cretT0kenForTests"


class Counter(logging.Handler):
    """Counts the client library's debug lines that start with one of the given marks."""

    def __init__(self, *marks):
        super().__init__(logging.DEBUG)
        self.counts = {m: 0 for m in marks}

    def emit(self, record):
        text = record.getMessage()
        for m in self.counts:
            if text.startswith(m):
                self.counts[m] += 1


class Peers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server("--input", "log", "--connections", "8", cert=True)

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def moves(self, start):
        return self.srv.out[start:].count(b"input: mouse")

    def test_keepalive_pings_keep_the_connection(self):
        # The library pings every 0.2 s and gives up when a pong takes over 1 s.
        counter = Counter("> PING", "< PONG")
        log = logging.getLogger("websockets.client")
        log.addHandler(counter)
        log.setLevel(logging.DEBUG)
        self.addCleanup(log.removeHandler, counter)
        for scheme, ctx in (("ws", None), ("wss", tls_context())):
            with self.subTest(scheme):
                before = len(self.srv.out)
                counter.counts = dict.fromkeys(counter.counts, 0)

                async def run():
                    async with websockets.connect("%s://127.0.0.1:%d/" % (scheme, self.srv.port), ssl=ctx,
                                                  ping_interval=0.2, ping_timeout=1, compression=None) as ws:
                        for _ in range(12):
                            await ws.send("touchmove 1,1")
                            self.assertEqual("OK\r\n", await asyncio.wait_for(ws.recv(), 5))
                            await asyncio.sleep(0.15)
                        # A ping of our own comes back with its payload.
                        await asyncio.wait_for(await ws.ping(b"payload 123"), 5)
                        await ws.send("touchmove 1,1")
                        self.assertEqual("OK\r\n", await asyncio.wait_for(ws.recv(), 5))

                asyncio.run(run())
                self.assertGreaterEqual(counter.counts["> PING"], 5)
                self.assertGreaterEqual(counter.counts["< PONG"], counter.counts["> PING"] - 1)
                self.srv.wait_for(b"input: mouse", 13, start=before)

    def test_fragmented_command_executes_once(self):
        for pieces in (["touchmove", " 3,4"], ["to", "uchm", "ove 3", ",", "4"]):
            with self.subTest(len(pieces)):
                before = len(self.srv.out)

                async def run():
                    async with websockets.connect("ws://127.0.0.1:%d/" % self.srv.port, compression=None) as ws:
                        await ws.send(pieces)  # a list goes out as the fragments of one message
                        self.assertEqual("OK\r\n", await asyncio.wait_for(ws.recv(), 5))
                        await ws.send("touchmove 1,1")
                        self.assertEqual("OK\r\n", await asyncio.wait_for(ws.recv(), 5))

                asyncio.run(run())
                self.srv.wait_for(b"input: mouse", 2, start=before)
                self.assertEqual(2, self.moves(before))

    def test_fragments_with_control_frames_between(self):
        # Raw frames: a ping and an unasked pong between the fragments, all in one send.
        before = len(self.srv.out)
        s = upgraded(self.srv.port)
        s.sendall(frame("touch", opcode=1, fin=False) + frame("ping!", opcode=9) + frame("move", opcode=0, fin=False)
                  + frame("", opcode=10) + frame(" 5,5", opcode=0))
        s.settimeout(5)
        self.assertEqual(b"\x8a\x05ping!", recv_exact(s, 7))
        self.assertEqual(ACK, recv_exact(s, 6))
        s.close()
        self.srv.wait_for(b"input: mouse", 1, start=before)
        self.assertEqual(1, self.moves(before))

    def test_half_close_after_the_last_frame_still_gets_its_acknowledgement(self):
        lost = 0
        for _ in range(200):
            s = upgraded(self.srv.port)
            s.sendall(frame("touchmove 1,1"))
            s.shutdown(socket.SHUT_WR)
            s.settimeout(5)
            lost += recv_exact(s, 6) != ACK
            s.close()
        self.assertEqual(0, lost, "acknowledgements lost in 200 half-closes")

    def test_half_close_over_tls(self):
        ctx = tls_context()
        lost = 0
        for _ in range(50):
            raw = socket.create_connection(("127.0.0.1", self.srv.port), timeout=5)
            inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
            obj = ctx.wrap_bio(inc, out, server_hostname="localhost")
            while True:
                try:
                    obj.do_handshake()
                    break
                except ssl.SSLWantReadError:
                    raw.sendall(out.read())
                    data = raw.recv(65536)
                    self.assertTrue(data, "closed during the handshake")
                    inc.write(data)
            raw.sendall(out.read())
            obj.write(upgrade_request(self.srv.port))
            raw.sendall(out.read())
            plain = b""
            while b"\r\n\r\n" not in plain:
                try:
                    plain += obj.read(65536)
                except ssl.SSLWantReadError:
                    inc.write(raw.recv(65536))
            self.assertTrue(plain.startswith(b"HTTP/1.1 101"), plain)
            obj.write(frame("touchmove 1,1"))
            raw.sendall(out.read())
            raw.shutdown(socket.SHUT_WR)  # no close alert: the transport just ends
            got = plain.split(b"\r\n\r\n", 1)[1]
            while len(got) < 6:
                try:
                    got += obj.read(65536)
                except ssl.SSLWantReadError:
                    data = raw.recv(65536)
                    if not data:
                        break
                    inc.write(data)
                except (ssl.SSLError, ssl.SSLEOFError):
                    break
            lost += got[:6] != ACK
            raw.close()
        self.assertEqual(0, lost, "acknowledgements lost in 50 TLS half-closes")


class KeySubprotocol(unittest.TestCase):
    def test_key_offered_first_is_never_the_answer(self):
        with Server("--input", "log", "--secret", TOKEN) as srv:
            offers = [
                (["swipehost.key." + TOKEN, "swipehost"], "swipehost"),
                (["swipehost", "swipehost.key." + TOKEN], "swipehost"),
                (["swipehost.key." + TOKEN], None),
            ]
            for offer, answer in offers:
                with self.subTest(offer=offer[0][:14]):
                    async def run():
                        async with websockets.connect("ws://127.0.0.1:%d/" % srv.port, subprotocols=offer,
                                                      compression=None) as ws:
                            self.assertEqual(answer, ws.subprotocol)
                            await ws.send("touchmove 1,1")
                            self.assertEqual("OK\r\n", await asyncio.wait_for(ws.recv(), 5))

                    asyncio.run(run())
            srv.wait_for(b"input: mouse", len(offers))
            # The address printed at start carries the token for the operator; nothing
            # printed about a connection does.
            connections = srv.out[srv.out.index(b":: SYN from"):]
            self.assertIn(b"swipehost.key.*", connections)
            self.assertNotIn(TOKEN.encode(), connections)
            self.assertNotIn(TOKEN.encode(), srv.err)


if __name__ == "__main__":
    unittest.main()
