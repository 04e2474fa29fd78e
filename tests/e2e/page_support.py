"""What the touchpad page tests share: HTTP helpers, the printed addresses and QR code,
an X server, button events read from xev, and the page in Chromium driven through
browser/driver.mjs."""
import asyncio
import json
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import websockets  # noqa: E402  Debian's python3-websockets

from harness import connect  # noqa: E402  (it also puts tests/support on the path)
from xvfb import Xvfb as SharedXvfb  # noqa: E402
from tls_client import tls_context  # noqa: E402

WEB = os.path.join(HERE, "../../web")
PAGE = os.path.join(WEB, "touchpad.html")
BROWSER_DIR = os.path.join(HERE, "browser")
TOKEN = "Tk-3xample.Secret_42"
KEY = "swipehost.key."


def read_all(s, limit=1 << 20):
    data = b""
    while len(data) < limit:
        try:
            chunk = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    return data


def http_exchange(port, request, tls=False, pieces=1):
    """Sends the request (in pieces sends) and returns everything until the peer closes."""
    s = connect(port)
    if tls:
        s = tls_context().wrap_socket(s)
    step = -(-len(request) // pieces)
    for i in range(0, len(request), step):
        s.sendall(request[i:i + step])
        if pieces > 1:
            time.sleep(0.2)  # the parts must arrive as separate receives
    data = read_all(s)
    s.close()
    return data


def parse_response(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers, body


def get(target, extra=""):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n%s\r\n" % (target, extra)).encode()


def try_upgrade(port, protocols=None, origin=None, extra_headers=None):
    """Whether a real WebSocket client gets through the upgrade and is served."""
    async def run():
        async with websockets.connect("ws://127.0.0.1:%d/" % port, subprotocols=protocols, origin=origin,
                                      extra_headers=extra_headers, open_timeout=5, close_timeout=2) as ws:
            await ws.send("touchmove 0,0")
            return await asyncio.wait_for(ws.recv(), 5) == "OK\r\n"

    try:
        return asyncio.run(asyncio.wait_for(run(), 10))
    except (websockets.exceptions.InvalidHandshake, websockets.exceptions.ConnectionClosed, OSError,
            asyncio.TimeoutError, EOFError):
        return False


ADDRESSES = re.compile(rb":: touchpad page, open it on the phone:\n((?:  \S+\n)+)\n")


NO_ADDRESS = re.compile(rb"!! no network address found; the touchpad page is at (\S+) on this machine only\n")


def announced(out):
    """The page addresses printed at start (the loopback one when there is no other)."""
    m = ADDRESSES.search(out)
    if m:
        return [u.strip().decode() for u in m.group(1).splitlines()]
    m = NO_ADDRESS.search(out)
    return [m.group(1).decode()] if m else []


def wait_announced(srv, timeout=10):
    """The page addresses of a running program, once it has printed all of them."""
    deadline = time.monotonic() + timeout
    while not announced(srv.out):
        if time.monotonic() > deadline:
            raise AssertionError("no page addresses printed:\n" + srv.out.decode(errors="replace"))
        time.sleep(0.05)
    return announced(srv.out)


QR_CHARS = {"\u2588": (1, 1), "\u2580": (1, 0), "\u2584": (0, 1), " ": (0, 0)}


def decode_qr(out):
    """Reads the QR code printed in the terminal the way a phone camera would: the text is
    drawn as an image (block characters light, as on a dark terminal) and scanned with zbar."""
    text = out.decode("utf-8", errors="replace").split("\n")
    rows = [line for line in text if line and set(line) <= set(QR_CHARS) and line.strip()]
    if not rows:
        return None
    pixels = []
    for line in rows:
        pixels.append([QR_CHARS[c][0] for c in line])
        pixels.append([QR_CHARS[c][1] for c in line])
    scale = 6
    width, height = len(pixels[0]) * scale, len(pixels) * scale
    image = bytearray()
    for row in pixels:
        line = b"".join(bytes([255 if v else 0]) * scale for v in row)
        image += line * scale
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "qr.pgm")
        with open(path, "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (width, height) + bytes(image))
        r = subprocess.run(["zbarimg", "-q", "--raw", path], capture_output=True, text=True, timeout=30)
    return r.stdout.strip() or None



class Xvfb(SharedXvfb):
    """The shared X server fixture, with the pointer read and placed through xdotool."""

    def cursor(self):
        r = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self.env, capture_output=True, text=True,
                           timeout=10)
        v = dict(line.split("=", 1) for line in r.stdout.split())
        return int(v["X"]), int(v["Y"])

    def put_cursor(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], env=self.env, check=True, timeout=10)
        self.wait_cursor((x, y))

    def wait_cursor(self, want, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            now = self.cursor()
            if now == want or time.monotonic() > deadline:
                return now
            time.sleep(0.05)


class ButtonEvents:
    """Button events on the root window of the X desktop, read from xev."""

    def __init__(self, env):
        # Line-buffered, so that each event arrives when it happens.
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "button"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.events = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        # xev is ready once it sees a click made here.
        for _ in range(20):
            subprocess.run(["xdotool", "click", "2"], env=env, check=True, timeout=10)
            try:
                self.wait(lambda e: ("release", 2) in e, timeout=0.5)
                break
            except AssertionError:
                continue
        self.settle()
        self.clear()

    def _read(self):
        kind = None
        for line in self.proc.stdout:
            m = re.match(r"(ButtonPress|ButtonRelease) event", line)
            if m:
                kind = "press" if m.group(1) == "ButtonPress" else "release"
                pos = None
                continue
            m = re.search(r"root:\((-?\d+),(-?\d+)\)", line)
            if m and kind:
                pos = (int(m.group(1)), int(m.group(2)))
            m = re.search(r"state 0x([0-9a-f]+), button (\d+)", line)
            if m and kind:
                with self.cond:
                    self.events.append({"kind": kind, "button": int(m.group(2)), "state": int(m.group(1), 16),
                                        "pos": pos})
                    self.cond.notify_all()
                kind = None

    def pairs(self):
        with self.cond:
            return [(e["kind"], e["button"]) for e in self.events]

    def wait(self, pred, timeout=10):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not pred([(e["kind"], e["button"]) for e in self.events]):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("button events not seen; have %r" % self.events)
                self.cond.wait(min(left, 0.1))

    def settle(self):
        """Waits until no new event has come for a moment (the last ones are in)."""
        last = -1
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            with self.cond:
                n = len(self.events)
            if n == last:
                return
            last = n
            time.sleep(0.4)

    def clear(self):
        with self.cond:
            self.events = []

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(5)
        self.proc.stdout.close()


def browser_setup_problem():
    for tool in ("/usr/bin/chromium", "Xvfb", "xdotool", "xev", "node", "npm"):
        if not shutil.which(tool):
            return "%s is not installed" % tool
    if not os.path.isdir(os.path.join(BROWSER_DIR, "node_modules", "playwright-core")):
        return "the browser driver's packages are not installed (scripts/install-deps.sh --test)"
    return None


class Driver:
    """The page in Chromium, driven by browser/driver.mjs."""

    def __init__(self):
        self.proc = subprocess.Popen(["node", os.path.join(BROWSER_DIR, "driver.mjs")], cwd=BROWSER_DIR,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.answers = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.stderr.extend(self.proc.stderr), daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.answers.put(json.loads(line))
        self.answers.put({"ok": False, "error": "driver ended"})

    def call(self, cmd, timeout=60, **args):
        args["cmd"] = cmd
        self.proc.stdin.write(json.dumps(args) + "\n")
        self.proc.stdin.flush()
        try:
            a = self.answers.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("browser driver gave no answer to %s; stderr:\n%s" % (cmd, "".join(self.stderr)))
        if not a["ok"]:
            raise AssertionError("%s failed: %s\n%s" % (cmd, a["error"], "".join(self.stderr)))
        return a["value"]

    def touch(self, kind, *points):
        self.call("touch", type=kind, points=[{"x": x, "y": y, "id": i} for i, (x, y) in enumerate(points)])

    def stop(self):
        try:
            self.call("quit", timeout=20)
        except AssertionError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            stream.close()


# Synthetic touch events made inside the page in one task: they all land in one frame.
SYNTHETIC_MOVES = """([dx, count]) => {
  const pad = document.getElementById('pad');
  const r = pad.getBoundingClientRect();
  const x0 = r.left + 60, y0 = r.top + 120;
  const touch = (x) => new Touch({identifier: 91, target: pad, clientX: x, clientY: y0});
  const fire = (type, x, list) => pad.dispatchEvent(new TouchEvent(type, {
      touches: list ? [touch(x)] : [], changedTouches: [touch(x)], cancelable: true, bubbles: true}));
  window.__sent.length = 0;
  fire('touchstart', x0, true);
  for (let i = 1; i <= count; i++) fire('touchmove', x0 + i * dx, true);
  fire('touchend', x0 + count * dx, false);
}"""




def save_screenshot(driver, name):
    """A screenshot of the page as a phone shows it; with SWIPEHOST_UPDATE_SCREENSHOT set
    it replaces web/NAME for the README. Returns the PNG's width and height."""
    path = os.path.join(tempfile.gettempdir(), "swipehost-page-%d-%s" % (os.getpid(), name))
    driver.call("screenshot", path=path)
    with open(path, "rb") as f:
        png = f.read()
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("the screenshot is not a PNG")
    if os.environ.get("SWIPEHOST_UPDATE_SCREENSHOT"):
        shutil.copy(path, os.path.join(WEB, name))
    os.unlink(path)
    return int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")


def sent(driver):
    return driver.call("eval", expr="window.__sent.slice()")


def clear_sent(driver):
    driver.call("eval", expr="window.__sent.length = 0")


def wait_sent(driver, predicate_js, timeout=10000):
    """Waits until the messages the page sent, joined by newlines as s, satisfy the
    JavaScript predicate over s; returns the messages."""
    driver.call("wait", expr="(() => { const s = window.__sent.join('\\n'); return %s; })()" % predicate_js,
                timeout=timeout)
    return sent(driver)


def use_settings(driver, **settings):
    """Stores page settings (over the defaults) and reloads the page."""
    driver.call("eval", expr="localStorage.setItem('swipehost.settings', %s)" % json.dumps(json.dumps(settings)))
    driver.call("reload")
