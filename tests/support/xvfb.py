"""A private Xvfb for a test.

Xvfb picks a free display number itself (-displayfd). The server counts as started only
once a real client connection has made a round trip to it; a server that died or cannot
be reached is stopped and another one is started, on the fresh number Xvfb picks then;
so is one whose number answers with another screen size (another server's).
It is stopped with SIGTERM, so it removes its lock file and socket before it goes.
Xvfb not installed is a skip; Xvfb installed and failing to start is an error.
"""
import os
import select
import shutil
import socket
import struct
import subprocess
import time
import unittest

from waiting import scaled

ATTEMPTS = 3


def _read_display(fd, proc, timeout):
    """The display number Xvfb writes on fd once it accepts connections, or None."""
    got = b""
    deadline = time.monotonic() + timeout
    while not got.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], min(left, 0.5))
        if not ready:
            if proc.poll() is not None:
                return None
            continue
        chunk = os.read(fd, 32)
        if not chunk:
            return None
        got += chunk
    return got.strip().decode() or None


def screen_size(address, family=socket.AF_UNIX):
    """The size of the first screen of the X server at address, from its answer to a
    connection set-up (little-endian, protocol 11.0, no authorisation); None when there
    is no server or it refuses."""
    try:
        with socket.socket(family) as s:
            s.settimeout(scaled(10))
            s.connect(address)
            s.sendall(b"l\0" + struct.pack("<HHHHxx", 11, 0, 0, 0))
            head = _read(s, 8)
            if head[0] != 1:
                return None
            body = _read(s, struct.unpack_from("<H", head, 6)[0] * 4)
    except (OSError, struct.error, IndexError):
        return None
    vendor_len, _, _, formats = struct.unpack_from("<HHBB", body, 16)
    screen = 32 + (vendor_len + 3) // 4 * 4 + 8 * formats
    return struct.unpack_from("<HH", body, screen + 20)


def _read(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise OSError("the X server closed the connection")
        data += chunk
    return data


def answers(name, size=None):
    """Whether display name (":N") is served, with a screen of size (w, h) when given, on
    the socket file and on the abstract socket that clients try first: a server in
    another mount namespace can hold the abstract one under the same number."""
    number = name.lstrip(":")
    path = screen_size("/tmp/.X11-unix/X" + number)
    if path is None or (size and path != size):
        return False
    abstract = screen_size("\0/tmp/.X11-unix/X" + number)
    return abstract is None or abstract == path


class Xvfb:
    """Xvfb -screen 0 WxHx24 on a display of its own; name is ":N"."""

    def __init__(self, width=1280, height=800, extra=()):
        if not shutil.which("Xvfb"):
            raise unittest.SkipTest("Xvfb is not installed (scripts/install-deps.sh --test installs it)")
        self.width, self.height = width, height
        self.proc = None
        failures = []
        for _ in range(ATTEMPTS):
            why = self._start(extra)
            if why is None:
                self.env = dict(os.environ, DISPLAY=self.name)
                return
            failures.append(why)
            self.stop()
        raise RuntimeError("Xvfb did not start: " + "; ".join(failures))

    def _start(self, extra):
        r, w = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (self.width, self.height),
                 "-nolisten", "tcp", "-noreset"] + list(extra),
                pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            os.close(w)
        try:
            number = _read_display(r, self.proc, scaled(20))
        finally:
            os.close(r)
        if number is None:
            return "no display number (exit code %s)" % self.proc.poll()
        self.name = ":" + number
        if self.proc.poll() is not None or not answers(self.name, (self.width, self.height)):
            return "display %s did not answer" % self.name
        return None

    @property
    def display(self):
        return self.name

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(scaled(10))
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
