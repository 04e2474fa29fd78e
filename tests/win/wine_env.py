"""The cross-built Windows program under Wine on a private X server.

A real WebSocket client on loopback drives the program; the real Windows input calls
then move the X pointer (read back with xdotool) and reach a window of a small Windows
program (click_target.exe) that prints every mouse and key message it gets. The
registry value is written with Wine's own reg tool, and the console is a real Wine
console window that gets its keys from the X server. TLS is checked with openssl's own
client and sslscan, and the QR code is read back from the console window's pixels (zbar).
With SWIPEHOST_WIN_PLAIN=1 the tests drive the plain-only program instead.

Each test_wine_* module boots a Wine prefix of its own on an X server of its own
(setUpModule calls setup()), so that ctest runs them side by side. A module skips when
Wine, Xvfb, xdotool or the cross-built programs are missing.
"""
import asyncio
import datetime
import os
import re
import select
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import xml.etree.ElementTree as ET

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ports import PortLease  # noqa: E402,F401
from waiting import scaled, wait_until  # noqa: E402,F401
from tls_client import tls_context  # noqa: E402
from xvfb import Xvfb  # noqa: E402

WIN_BUILD = os.environ.get("SWIPEHOST_WIN_BUILD", "")
# The plain-only program (SWIPEHOST_TLS=OFF); with SWIPEHOST_WIN_PLAIN=1 it is the program
# every test drives, and the tests that need TLS are left out.
PLAIN_EXE = os.path.join(os.environ.get("SWIPEHOST_WIN_PLAIN_BUILD", ""), "swipehost.exe")
PLAIN_RUN = os.environ.get("SWIPEHOST_WIN_PLAIN") == "1"
EXE = PLAIN_EXE if PLAIN_RUN else os.path.join(WIN_BUILD, "swipehost.exe")
TARGET = os.path.join(WIN_BUILD, "click_target.exe")
UNITS = os.path.join(WIN_BUILD, "win_unit_test.exe")
# Portable tests that hold only where the platform does not work the Windows way: Wine
# keeps hash objects out of the caller's memory; and Windows ends a terminated thread
# where it stands, whose handle is gone once its record has released it.
UNITS_LEFT_OUT = ["NCrypt.DigestsMatchPublishedVectorsAndLayoutIsOneBlock", "Thread.DestroyTerminatesABlockedThread"]
WIDTH, HEIGHT = 1024, 768
PEN_KEY = r"HKCU\SOFTWARE\quillon\tiledeck\pen"

env = dict(os.environ)


class _Work:
    """The module's scratch folder (name is set by setup()); one object, so that modules
    that import it see the folder of the moment."""
    name = None


work = _Work()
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


def start_program(*args, cwd=None):
    """The program on a port of its own, once it listens there."""
    lease = PortLease()
    try:
        p = Process(["wine", EXE, "--port", str(lease.port)] + list(args), cwd=cwd)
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


def exchange(port, *steps, tls=False):
    """Sends each message as one text frame on one connection and returns the replies,
    one per message. A step that is a function runs between two messages. With tls the
    connection is wss:// (the test certificates are self-signed)."""
    async def run():
        replies = []
        url = "%s://127.0.0.1:%d/" % ("wss" if tls else "ws", port)
        async with websockets.connect(url, ssl=tls_context() if tls else None, open_timeout=20,
                                      close_timeout=5) as ws:
            for step in steps:
                if callable(step):
                    step()
                    continue
                await ws.send(step)
                replies.append(await asyncio.wait_for(ws.recv(), 20))
        return replies
    return asyncio.run(run())


def serves(port):
    """Whether the program on port answers a message."""
    try:
        return exchange(port, "touchmove 0,0") == ["OK\r\n"]
    except (OSError, asyncio.TimeoutError, websockets.exceptions.WebSocketException):
        return False


def make_cert(directory, expired_days_ago=None):
    """swipehost.pem in `directory`: a self-signed P-256 certificate and its key. With
    expired_days_ago, a certificate whose validity ended that many days (and an hour) ago."""
    key, pem = os.path.join(directory, "key.pem"), os.path.join(directory, "swipehost.pem")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key],
                   check=True, capture_output=True, timeout=60)
    if expired_days_ago is None:
        cert = subprocess.run(["openssl", "req", "-x509", "-key", key, "-days", "30", "-subj", "/CN=swipehost"],
                              check=True, capture_output=True, timeout=60).stdout
    else:
        # openssl req takes no dates in the past; openssl ca does.
        ca = os.path.join(directory, "ca")
        os.makedirs(ca, exist_ok=True)
        open(os.path.join(ca, "index.txt"), "w").close()
        with open(os.path.join(ca, "serial"), "w") as f:
            f.write("01\n")
        with open(os.path.join(ca, "ca.cnf"), "w") as f:
            f.write("[ca]\ndefault_ca = d\n[d]\ndir = %s\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\n"
                    "serial = $dir/serial\ndefault_md = sha256\npolicy = p\n[p]\ncommonName = supplied\n" % ca)
        csr = os.path.join(ca, "req.csr")
        subprocess.run(["openssl", "req", "-new", "-key", key, "-subj", "/CN=swipehost", "-out", csr],
                       check=True, capture_output=True, timeout=60)
        now = datetime.datetime.now(datetime.timezone.utc)
        end = now - datetime.timedelta(days=expired_days_ago, hours=1)
        stamp = lambda t: t.strftime("%Y%m%d%H%M%SZ")
        out = os.path.join(ca, "cert.pem")
        subprocess.run(["openssl", "ca", "-batch", "-config", os.path.join(ca, "ca.cnf"), "-selfsign", "-keyfile", key,
                        "-in", csr, "-out", out, "-notext", "-startdate", stamp(end - datetime.timedelta(days=30)),
                        "-enddate", stamp(end)], check=True, capture_output=True, timeout=60)
        with open(out, "rb") as f:
            cert = f.read()
    with open(key, "rb") as f:
        key_text = f.read()
    with open(pem, "wb") as f:
        f.write(cert + key_text)
    return pem


def s_client(port, *args):
    """openssl s_client's handshake with the program: (protocol, cipher), or None when it
    is refused. Extra lines of its report are in the third item."""
    r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-brief"] + list(args),
                       input=b"", capture_output=True, timeout=60)
    text = r.stderr.decode(errors="replace") + r.stdout.decode(errors="replace")
    if "CONNECTION ESTABLISHED" not in text:
        return None
    fields = dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)
    return fields.get("Protocol version"), fields.get("Ciphersuite"), text


def http_get(port, path="/", tls=True):
    """Status line and body of GET `path`, over TLS or plain."""
    raw = socket.create_connection(("127.0.0.1", port), timeout=20)
    s = tls_context().wrap_socket(raw) if tls else raw
    with s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path).encode())
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except (ssl.SSLError, ConnectionResetError):
                break
            if not chunk:
                break
            got += chunk
    head, _, body = got.partition(b"\r\n\r\n")
    return head.split(b"\r\n", 1)[0].decode(), body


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
    global xvfb
    why = missing()
    if why:
        raise unittest.SkipTest(why)
    work.name = tempfile.mkdtemp(prefix="swipehost-wine-")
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
    if work.name:
        run_logged(["wineserver", "-k"], 60)
    if xvfb:
        xvfb.stop()
    if work.name:
        shutil.rmtree(work.name, ignore_errors=True)


def missing():
    for tool in ("wine", "wineboot", "wineserver", "wineconsole", "Xvfb", "xdotool", "x86_64-w64-mingw32-objdump",
                 "openssl", "sslscan", "zbarimg"):
        if not shutil.which(tool):
            return tool + " is not installed"
    for exe in (EXE, TARGET, UNITS):
        if not WIN_BUILD or not os.path.exists(exe):
            return os.path.basename(exe) + " was not cross-built (no mingw-w64)"
    return None

