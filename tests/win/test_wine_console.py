"""The program in a Wine console window, ended by a key typed into that window."""
import asyncio
import subprocess
import unittest

import websockets

import wine_env
from wine_env import EXE, PortLease, Process, env, exchange, wait_until


def setUpModule():
    wine_env.setup()


def tearDownModule():
    wine_env.teardown()


class ConsoleKeys(unittest.TestCase):
    """The program in a Wine console window, ended by a key typed into that window."""

    def test_esc_q_or_ctrl_c_end_the_program_and_other_keys_do_not(self):
        for key in ["q", "Escape", "shift+q", "ctrl+c"]:
            with self.subTest(key=key):
                lease = PortLease()
                port = lease.port
                p = Process(["wineconsole", EXE, "--port", str(port), "--input", "discard"])
                try:
                    self.assertEqual(wait_until(lambda: self.serves(port), timeout=90), True)
                    lease.release()
                    found = wait_until(lambda: self.console_window(), timeout=30)
                    self.assertTrue(found, "no console window titled swipehost")
                    subprocess.run(["xdotool", "mousemove", "--window", found, "40", "40"], env=env,
                                   check=True, timeout=10)
                    subprocess.run(["xdotool", "key", "a", "x", "Return"], env=env, check=True, timeout=10)
                    self.assertEqual(exchange(port, "touchmove 0,0"), ["OK\r\n"])
                    self.assertIsNone(p.proc.poll())
                    subprocess.run(["xdotool", "key", key], env=env, check=True, timeout=10)
                    self.assertEqual(p.proc.wait(timeout=30), 0)
                finally:
                    lease.release()
                    p.stop()

    @staticmethod
    def serves(port):
        try:
            return exchange(port, "touchmove 0,0") == ["OK\r\n"]
        except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException):
            return False

    @staticmethod
    def console_window():
        r = subprocess.run(["xdotool", "search", "--name", "^swipehost$"], env=env, capture_output=True, timeout=10)
        ids = r.stdout.decode().split()
        return ids[0] if ids else ""
