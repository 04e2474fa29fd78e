"""Messages over upgraded connections, and the tasks that serve them."""
import asyncio
import os
import resource
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import websockets  # noqa: E402  Debian's python3-websockets

from harness import ACK, BIN, Server, connect, frame, recv_exact, recv_until, upgrade_request, upgraded  # noqa: E402
from tls_client import tls_context  # noqa: E402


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
            asyncio.run(session("wss://127.0.0.1:%d/" % srv.port, tls_context()))
            srv.wait_for(b"\nWSS\n")
            srv.wait_for(b"input: mouse flags 0x0004", 2)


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
