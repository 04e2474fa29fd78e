"""The listener, the loops and the connector, end to end against the real program."""
import asyncio
import hashlib
import os
import re
import resource
import shutil
import socket
import subprocess
import ssl
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import websockets  # noqa: E402  Debian's python3-websockets

from harness import (ACK, BIN, RFC_ACCEPT, Server, connect, frame, free_port, free_port_run, recv_exact,  # noqa: E402
                     recv_until, upgrade_request, upgraded)

LOG = re.compile(rb"^input: .*$", re.M)


def moves(out):
    """The cursor moves the log backend printed, in order."""
    return re.findall(rb"input: mouse flags 0x8001 dx (-?\d+) dy (-?\d+)", out)


class Upgrade(unittest.TestCase):
    def test_rfc6455_exact_response(self):
        with Server("--input", "log") as srv:
            s = connect(srv.port)
            s.sendall(upgrade_request(srv.port))
            resp = recv_until(s, b"\r\n\r\n")
            expected = ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: %s\r\n\r\n" % RFC_ACCEPT).encode()
            self.assertEqual(resp, expected)
            self.assertEqual(len(resp), 129)
            s.close()
            srv.wait_for(b".fin")
            self.assertIn(b"\nWS\n", srv.out)

    def test_protocol_echo_names_the_first(self):
        with Server("--input", "log") as srv:
            s = connect(srv.port)
            s.sendall(upgrade_request(srv.port, extra="Sec-WebSocket-Protocol: chat, superchat\r\n"))
            resp = recv_until(s, b"\r\n\r\n")
            self.assertTrue(resp.endswith(b"Sec-WebSocket-Protocol: chat\r\n\r\n"), resp)

    def test_draft76_exact_response_and_messages(self):
        req = (b"GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
               b"Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nSec-WebSocket-Protocol: sample\r\n"
               b"Upgrade: WebSocket\r\nSec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
               b"Origin: http://example.com\r\n\r\n^n:ds[4U")
        with Server("--input", "log") as srv:
            s = connect(srv.port)
            s.sendall(req)
            head = recv_until(s, b"\r\n\r\n")
            head += recv_exact(s, len(head.split(b"\r\n\r\n", 1)[0]) + 4 + 16 - len(head))
            expected = (b"HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                        b"Sec-WebSocket-Origin: http://example.com\r\nSec-WebSocket-Location: ws://example.com/\r\n"
                        b"Sec-WebSocket-Protocol: dumb-increment-protocol\r\n\r\n8jKS'y:G*Co,Wxa-")
            self.assertEqual(head, expected)
            # Two older-draft messages in one send: both run, one acknowledgement.
            s.sendall(b"\x00touchmove 3,4\xff\x00touchmove 5,6\xff")
            self.assertEqual(recv_exact(s, 6), b"\x00OK\r\n\xff")
            srv.wait_for(b"input: mouse", 2)


class Messages(unittest.TestCase):
    def test_three_frames_one_send(self):
        with Server("--input", "log") as srv:
            s = upgraded(srv.port)
            before = len(srv.out)
            s.sendall(frame("touchmove 1,1") + frame("touchmove 2,2") + frame("touchmove 3,3"))
            self.assertEqual(recv_exact(s, 6), ACK)
            srv.wait_for(b"input: mouse", 3, start=before)
            s.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                s.recv(1)  # one batch, one acknowledgement
            self.assertEqual(srv.out[before:].count(b"^"), 2)  # bytes followed the first two frames

    def test_frame_split_over_two_sends(self):
        with Server("--input", "log") as srv:
            s = upgraded(srv.port)
            f = frame("down L")
            before = len(srv.out)
            s.sendall(f[:5])
            s.settimeout(0.3)
            with self.assertRaises(socket.timeout):
                s.recv(1)
            self.assertNotIn(b"input: mouse", srv.out[before:])
            s.settimeout(5)
            s.sendall(f[5:])
            self.assertEqual(recv_exact(s, 6), ACK)
            srv.wait_for(b"input: mouse flags 0x0002", start=before)

    def test_close_frame_gets_close_reply(self):
        with Server("--input", "log") as srv:
            s = upgraded(srv.port)
            s.sendall(frame(b"\x03\xe8", opcode=8))
            self.assertEqual(recv_exact(s, 4), b"\x88\x02\x03\xe8")
            self.assertEqual(s.recv(10), b"")
            srv.wait_for(b".fin")

    def test_python_client_ws_and_wss(self):
        with Server("--input", "log", cert=True) as srv:
            self.assertIn(b"WS WSS  max connections", srv.out)

            async def session(uri, ctx=None):
                async with websockets.connect(uri, ssl=ctx) as ws:
                    await ws.send("touchmove 10,-5")
                    self.assertEqual(await ws.recv(), "OK\r\n")
                    await ws.send("down L, up L")
                    self.assertEqual(await ws.recv(), "OK\r\n")

            asyncio.run(session("ws://127.0.0.1:%d/" % srv.port))
            ctx = ssl.create_default_context()
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            asyncio.run(session("wss://127.0.0.1:%d/" % srv.port, ctx))
            srv.wait_for(b"\nWSS\n")
            srv.wait_for(b"input: mouse flags 0x0004", 2)


class Refused(unittest.TestCase):
    def _closed_quietly(self, srv, payload):
        before = len(srv.out)
        s = connect(srv.port)
        if payload:
            s.sendall(payload)
        else:
            s.shutdown(socket.SHUT_WR)
        self.assertEqual(s.recv(100), b"")
        srv.wait_for(b".fin", start=before)
        text = srv.out[before:]
        self.assertIn(b":: SYN from 127.0.0.1:", text)
        self.assertNotIn(b"Invalid", text)
        self.assertNotIn(b"HTTP", text)

    def test_post_empty_and_hello_without_certificate(self):
        hello = bytes([22, 3, 1, 0, 200, 1]) + b"\x00" * 200
        with Server("--input", "log") as srv:
            self.assertIn(b"WS  max connections", srv.out)
            for payload in (b"POST / HTTP/1.1\r\n\r\n", b"", hello):
                self._closed_quietly(srv, payload)

    def test_invalid_handshake_is_refused(self):
        with Server("--input", "log") as srv:
            s = connect(srv.port)
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\n")  # an upgrade without a key
            self.assertEqual(s.recv(100), b"")
            srv.wait_for(b"Invalid or unsupported WebSocket handshake from the client!")

    def test_request_text_cannot_drive_the_terminal(self):
        with Server("--input", "log") as srv:
            s = connect(srv.port)
            s.sendall(b"GET /\x1b[2J HTTP/1.1\r\nHost: x\x1b]0;owned\x07\r\nUpgrade: websocket\r\n\r\n")
            self.assertEqual(s.recv(100), b"")
            srv.wait_for(b"Invalid or unsupported")
            self.assertNotIn(b"\x1b[2J", srv.out)
            self.assertIn(b"\\x1B[2J", srv.out)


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
            ctx = ssl.create_default_context()
            inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
            obj = ctx.wrap_bio(inc, out)
            try:
                obj.do_handshake()
            except ssl.SSLWantReadError:
                pass
            hello = out.read()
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


class Tasks(unittest.TestCase):
    def test_clients_beyond_connections_queue(self):
        with Server("--input", "log", "--connections", "2") as srv:
            a = upgraded(srv.port)
            b = upgraded(srv.port)
            c = connect(srv.port)
            c.sendall(upgrade_request(srv.port))
            c.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                c.recv(1)  # both tasks are busy
            a.close()
            c.settimeout(5)
            self.assertTrue(recv_until(c, b"\r\n\r\n").startswith(b"HTTP/1.1 101"))
            c.sendall(frame("touchmove 1,1"))
            self.assertEqual(recv_exact(c, 6), ACK)
            b.close()

    def test_silent_peer_is_closed_after_the_time_limit(self):
        with Server("--input", "log", "--connections", "2", "--upgrade-timeout", "1") as srv:
            silent = connect(srv.port)
            real = upgraded(srv.port)
            real.sendall(frame("touchmove 1,1"))
            self.assertEqual(recv_exact(real, 6), ACK)
            silent.settimeout(5)
            start = time.monotonic()
            self.assertEqual(silent.recv(1), b"")
            self.assertLess(time.monotonic() - start, 5)
            # After the upgrade there is no limit: the real client is still served.
            time.sleep(1.5)
            real.sendall(frame("touchmove 1,1"))
            self.assertEqual(recv_exact(real, 6), ACK)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to drop to another user")
    def test_privileged_port_names_the_flag(self):
        # As a normal user the built-in port 81 cannot be bound.
        drop = ["setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups", BIN]
        env = {"HOME": "/nonexistent", "PATH": os.environ.get("PATH", "")}
        if subprocess.run(drop + ["--version"], cwd="/", capture_output=True, timeout=20, env=env).returncode != 0:
            self.skipTest("the build is not reachable for another user")
        proc = subprocess.run(drop + ["--input", "log"], cwd="/", capture_output=True, timeout=20, env=env)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"bind(so, (sockaddr *) &addr_local, sizeof(addr_local))\n   ^ERROR: 13, ", proc.stdout)
        self.assertIn(b"choose another with --port N\n", proc.stdout)

    def test_more_connections_than_a_low_open_file_limit(self):
        # Started with a soft limit of 64 open files, the program still serves 100.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 400:
            self.skipTest("hard limit too low")
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, hard))
        try:
            srv = Server("--input", "discard", "--quiet", "--connections", "100")
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        with srv:
            socks = [upgraded(srv.port) for _ in range(100)]
            for s in socks:
                s.sendall(frame("touchmove 1,1"))
            for s in socks:
                self.assertEqual(recv_exact(s, 6), ACK)
                s.close()

    def test_stop_exit_code(self):
        srv = Server("--input", "log")
        self.assertEqual(srv.stop(), 0)


class Connector(unittest.TestCase):
    def test_sockets_bound_to_consecutive_ports(self):
        lsock = socket.socket()
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(8)
        lsock.settimeout(10)
        port = lsock.getsockname()[1]
        first = free_port_run(4)
        srv = Server("--connect", "127.0.0.1:%d" % port, "--connections", "4", port=first, wait=False)
        try:
            peers = [lsock.accept() for _ in range(4)]
            self.assertEqual(sorted(addr[1] for _, addr in peers), [first + i for i in range(4)])
            srv.wait_for(b":: connecting to server (127.0.0.1:%d)" % port)
            srv.wait_for(b"client_", 4)
            # The connector returns once every connection has ended.
            self.assertIsNone(srv.proc.poll())
            for c, _ in peers:
                c.close()
            self.assertEqual(srv.proc.wait(10), 0)
        finally:
            srv.stop()
            lsock.close()

    def test_refused_connect_stops_the_rest(self):
        port = free_port()  # nothing listens there
        srv = Server("--connect", "127.0.0.1:%d" % port, "--connections", "3", port=0, wait=False)
        try:
            self.assertEqual(srv.proc.wait(10), 0)
            srv.wait_for(b"connect(tasks[i]->so, (sockaddr *) &addr_remote, addr_remote_size)")
            self.assertEqual(srv.out.count(b"^ERROR"), 1)  # the first refusal stops tasks 1 and 2
        finally:
            srv.stop()


if __name__ == "__main__":
    unittest.main()
