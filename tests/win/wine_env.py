"""The cross-built Windows program under Wine on a private X server: what the test_wine_*
modules share.

A real WebSocket client on loopback drives the program; the real Windows input calls
then move the X pointer (read back with xdotool) and reach a window of a small Windows
program (click_target.exe) that prints every mouse and key message it gets. The
registry value is written with Wine's own reg tool, and the console is a real Wine
console window that gets its keys from the X server.

Each module boots a Wine prefix of its own on an X server of its own (setUpModule calls
setup()), so that the modules can run side by side. A module skips when Wine, Xvfb,
xdotool or the cross-built programs are missing.
"""
import asyncio
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ports import PortLease  # noqa: E402
from waiting import scaled, wait_until  # noqa: E402
from xvfb import Xvfb  # noqa: E402

WIN_BUILD = os.environ.get("SWIPEHOST_WIN_BUILD", "")
EXE = os.path.join(WIN_BUILD, "swipehost.exe")
TARGET = os.path.join(WIN_BUILD, "click_target.exe")
UNITS = os.path.join(WIN_BUILD, "win_unit_test.exe")
# Portable tests that hold only where the platform does not work the Windows way: Wine
# keeps hash objects out of the caller's memory; and Windows ends a terminated thread
# where it stands, whose handle is gone once its record has released it.
UNITS_LEFT_OUT = ["NCrypt.DigestsMatchPublishedVectorsAndLayoutIsOneBlock", "Thread.DestroyTerminatesABlockedThread"]
WIDTH, HEIGHT = 1024, 768
PEN_KEY = r"HKCU\SOFTWARE\quillon\tiledeck\pen"

env = dict(os.environ)
work = None
xvfb = None


class Process:
    """A process started through Wine whose standard output is collected line by line."""

    def __init__(self, args, cwd=None):
        self.proc = subprocess.Popen(args, cwd=cwd or work.name, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._pump, daemon=True)
        self.reader.start()

    def _pump(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self.cond.notify_all()

    def text(self):
        with self.cond:
            return "\n".join(self.lines)

    def mark(self):
        with self.cond:
            return len(self.lines)

    def lines_since(self, mark, count, timeout=20.0):
        """The first `count` lines printed after `mark`, or fewer when the time is up."""
        end = time.monotonic() + scaled(timeout)
        with self.cond:
            while len(self.lines) < mark + count:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            return self.lines[mark:mark + count]

    def wait_for(self, text, timeout=60.0):
        end = time.monotonic() + scaled(timeout)
        with self.cond:
            while not any(text in line for line in self.lines):
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    return False
                self.cond.wait(min(left, 0.5))
            return True

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            pass
        self.reader.join(timeout=5)
        if not self.reader.is_alive():
            self.proc.stdout.close()


def run_logged(args, timeout, cwd=None):
    """Runs a Wine command to its end; its output goes to a file, not a pipe: a Wine
    server or service it starts keeps the output open long after the command ended."""
    with tempfile.TemporaryFile() as log:
        r = subprocess.run(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                           timeout=scaled(timeout))
        log.seek(0)
        r.stdout = r.stderr = log.read()
    return r


def wine(*args, timeout=120):
    return run_logged(["wine"] + list(args), timeout)


def start_program(*args):
    """The program on a port of its own, once it listens there."""
    lease = PortLease()
    try:
        p = Process(["wine", EXE, "--port", str(lease.port)] + list(args))
        if not p.wait_for(":: waiting for client connection...", timeout=90):
            p.stop()
            raise AssertionError("the program did not start:\n" + p.text())
    finally:
        lease.release()
    p.port = lease.port
    return p


def start_target(path, x, y, w, h):
    t = Process(["wine", path, str(x), str(y), str(w), str(h), "600"])
    if not t.wait_for("ready", timeout=60):
        t.stop()
        raise AssertionError("the target window did not open:\n" + t.text())
    return t


def exchange(port, *steps):
    """Sends each message as one text frame on one connection and returns the replies,
    one per message. A step that is a function runs between two messages."""
    async def run():
        replies = []
        async with websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=20, close_timeout=5) as ws:
            for step in steps:
                if callable(step):
                    step()
                    continue
                await ws.send(step)
                replies.append(await asyncio.wait_for(ws.recv(), 20))
        return replies
    return asyncio.run(run())


def pointer():
    out = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=env, capture_output=True,
                         timeout=10).stdout.decode()
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"])


def place_pointer(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=env, check=True, timeout=10)
    if wait_until(lambda: pointer() == (x, y), timeout=10) is False:
        raise AssertionError("xdotool could not place the pointer")
    # For 100 ms after input it injected itself, Wine answers GetCursorPos from its own
    # record instead of asking the X server; a pointer moved by another X client is seen
    # once that time has passed.
    time.sleep(0.3)


def pointer_becomes(expected):
    """The X pointer once it has reached `expected`, or where it stands when it does not."""
    wait_until(lambda: pointer() == expected, timeout=10)
    return pointer()


def setup():
    """A fresh Wine prefix on an X server of its own; SkipTest when a tool is missing."""
    global work, xvfb
    why = missing()
    if why:
        raise unittest.SkipTest(why)
    work = tempfile.TemporaryDirectory(prefix="swipehost-wine-")
    xvfb = Xvfb(WIDTH, HEIGHT)
    env.update({
        "DISPLAY": xvfb.name,
        "WINEPREFIX": os.path.join(work.name, "prefix"),
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=",  # no runtime installers in a fresh prefix
        "HOME": work.name,
        "XDG_CACHE_HOME": os.path.join(work.name, "cache"),
    })
    boot = run_logged(["wineboot", "-i"], 300)
    if boot.returncode != 0:
        raise RuntimeError("wineboot failed: " + boot.stderr.decode(errors="replace"))
    subprocess.Popen(["wineserver", "-p"], env=env).wait(timeout=scaled(30))


def teardown():
    if work:
        run_logged(["wineserver", "-k"], 60)
    if xvfb:
        xvfb.stop()
    if work:
        work.cleanup()


def missing():
    for tool in ("wine", "wineboot", "wineserver", "wineconsole", "Xvfb", "xdotool", "x86_64-w64-mingw32-objdump"):
        if not shutil.which(tool):
            return tool + " is not installed"
    for exe in (EXE, TARGET, UNITS):
        if not WIN_BUILD or not os.path.exists(exe):
            return os.path.basename(exe) + " was not cross-built (no mingw-w64)"
    return None

