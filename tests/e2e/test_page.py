"""The touchpad page: the HTTP answers on the WebSocket port, pairing, the addresses and QR
code printed at start, and the page itself in Chromium against the program on an X desktop."""
import asyncio
import json
import os
import queue
import re
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import websockets  # noqa: E402  Debian's python3-websockets

import harness  # noqa: E402
from harness import RFC_ACCEPT, Server, connect, recv_until, upgrade_request  # noqa: E402
from xvfb import Xvfb as SharedXvfb  # noqa: E402

PAGE = os.path.join(HERE, "../../web/touchpad.html")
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


def tls_context():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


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


class HttpAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server("--input", "log", cert=True)
        with open(PAGE, "rb") as f:
            cls.page = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.srv.stop()

    def test_page_over_plain_and_tls(self):
        for tls in (False, True):
            for target, pieces in (("/", 1), ("/?from=phone", 1), ("/", 3)):
                with self.subTest(tls=tls, target=target, pieces=pieces):
                    raw = http_exchange(self.srv.port, get(target), tls=tls, pieces=pieces)
                    status, headers, body = parse_response(raw)
                    self.assertEqual(status, "HTTP/1.1 200 OK")
                    self.assertRegex(headers["content-type"], r"^text/html; *charset=utf-8$")
                    self.assertEqual(headers["connection"], "close")
                    self.assertEqual(int(headers["content-length"]), len(self.page))
                    self.assertEqual(body, self.page)

    def test_other_targets_are_not_found(self):
        for target in ("/index.html", "/favicon.ico", "//", "/chat", "*"):
            with self.subTest(target=target):
                status, headers, body = parse_response(http_exchange(self.srv.port, get(target)))
                self.assertEqual(status, "HTTP/1.1 404 Not Found")
                self.assertEqual(int(headers["content-length"]), len(body))
                self.assertEqual(headers["connection"], "close")

    def test_upgrade_attempts_never_get_the_page(self):
        # Anything that looks like a WebSocket upgrade goes to the handshake as before:
        # the good one is answered by it, the broken ones are refused without an HTTP answer.
        s = connect(self.srv.port)
        s.sendall(upgrade_request(self.srv.port).replace(b"GET /chat", b"GET /"))
        self.assertEqual(recv_until(s, b"\r\n\r\n"),
                         ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: %s\r\n\r\n" % RFC_ACCEPT).encode())
        s.close()
        for extra in ("Upgrade: websocket\r\n", "upgrade: WebSocket\r\n", "sec-websocket-key1: 1 2\r\n",
                      "Sec-WebSocket-Key1: 1 2\r\n"):
            with self.subTest(extra=extra):
                before = len(self.srv.out)
                self.assertEqual(http_exchange(self.srv.port, get("/", extra)), b"")
                self.srv.wait_for(b"Invalid or unsupported WebSocket handshake", start=before)
        # An upgrade whose key arrives in a later receive than its start is still an
        # upgrade: the whole head is read before it is routed.
        req = get("/", "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n" % harness.RFC_KEY)
        cut = req.index(b"Sec-WebSocket-Key")
        s = connect(self.srv.port)
        s.sendall(req[:cut])
        time.sleep(0.2)
        s.sendall(req[cut:])
        self.assertTrue(recv_until(s, b"\r\n\r\n").startswith(b"HTTP/1.1 101 Switching Protocols"))
        s.close()

    def test_non_get_is_refused_as_before(self):
        before = len(self.srv.out)
        self.assertEqual(http_exchange(self.srv.port, b"POST / HTTP/1.1\r\nHost: x\r\n\r\n"), b"")
        self.srv.wait_for(b".fin", start=before)
        self.assertNotIn(b"http 200", self.srv.out[before:])
        self.assertEqual(http_exchange(self.srv.port, b"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", tls=True), b"")

    def test_page_connects_back_to_its_own_origin_and_needs_nothing_else(self):
        text = self.page.decode()
        self.assertNotRegex(text, r"""(src|href)\s*=\s*["'](?!data:|#)""")  # no external resources
        self.assertNotIn("@import", text)
        self.assertIn("location.host", text)
        for word in ("touchmove ", "scroll ", "zoom ", "down ", "up "):
            self.assertIn('"%s' % word, text)


class Pairing(unittest.TestCase):
    def test_token_rules(self):
        with Server("--input", "log", "--secret", TOKEN) as srv:
            cases = [
                (None, False),
                (["swipehost"], False),
                (["swipehost", KEY + "wrong"], False),
                (["swipehost", KEY + TOKEN[:-1]], False),
                (["swipehost", KEY + TOKEN + "x"], False),
                (["swipehost", KEY], False),
                (["swipehost", KEY + "wrong", KEY + TOKEN], False),  # one guess per request
                (["swipehost", KEY + TOKEN.lower()], False),
                (["swipehost", KEY + TOKEN], True),
            ]
            for protocols, admitted in cases:
                with self.subTest(protocols=protocols):
                    before = len(srv.out)
                    self.assertEqual(try_upgrade(srv.port, protocols), admitted)
                    srv.wait_for(b".fin", start=before)
            # Each refusal is one short line, and repeats within seconds share it.
            self.assertEqual(srv.out.count(b"Invalid or unsupported WebSocket handshake"), 1)
            # The token shows up only in the addresses printed at start; every request was
            # printed with the key masked.
            urls = wait_announced(srv)
            self.assertTrue(all(u.endswith("/#k=" + TOKEN) for u in urls), urls)
            self.assertEqual(srv.out.count(TOKEN.encode()), len(urls))
            self.assertIn(b"Sec-WebSocket-Protocol: swipehost, swipehost.key." + b"*" * len(TOKEN), srv.out)

    def test_auto_token_is_random_and_works(self):
        tokens = []
        for _ in range(2):
            with Server("--input", "log", "--secret", "auto") as srv:
                urls = wait_announced(srv)
                m = re.search(r"#k=([A-Za-z0-9_-]{22})$", urls[0])
                self.assertTrue(m, urls)
                token = m.group(1)
                self.assertTrue(all(u.endswith("#k=" + token) for u in urls))
                self.assertFalse(try_upgrade(srv.port, ["swipehost"]))
                self.assertTrue(try_upgrade(srv.port, ["swipehost", KEY + token]))
                self.assertEqual(srv.out.count(token.encode()), len(urls))
                tokens.append(token)
        self.assertNotEqual(tokens[0], tokens[1])

    def test_without_pairing_every_client_is_served(self):
        with Server("--input", "log") as srv:
            for protocols, origin in ((None, None), (["swipehost", KEY + "anything"], None),
                                      (None, "http://elsewhere.example")):
                with self.subTest(protocols=protocols, origin=origin):
                    self.assertTrue(try_upgrade(srv.port, protocols, origin))
            self.assertNotIn(b"anything", srv.out)  # a key is masked even when none is asked for

    def test_origin_rules(self):
        with Server("--input", "log", "--origin", "http://192.168.1.5:81/", "--origin", "https://pad.example") as srv:
            cases = [
                ("http://192.168.1.5:81", None, True),
                ("HTTP://192.168.1.5:81", None, True),
                ("https://pad.example", None, True),
                ("http://192.168.1.5:82", None, False),
                ("http://192.168.1.5", None, False),
                ("https://pad.example.evil", None, False),
                ("http://evil.example", None, False),
                (None, None, False),
                ("http://192.168.1.5:81", [("Origin", "http://evil.example")], False),  # two Origin headers
            ]
            for origin, extra, admitted in cases:
                with self.subTest(origin=origin, extra=extra):
                    self.assertEqual(try_upgrade(srv.port, origin=origin, extra_headers=extra), admitted)

    def test_token_and_origin_together(self):
        with Server("--input", "log", "--secret", TOKEN, "--origin", "http://pad.example") as srv:
            good = ["swipehost", KEY + TOKEN]
            self.assertTrue(try_upgrade(srv.port, good, "http://pad.example"))
            self.assertFalse(try_upgrade(srv.port, good, "http://evil.example"))
            self.assertFalse(try_upgrade(srv.port, ["swipehost"], "http://pad.example"))

    def test_bad_values_are_refused_at_start(self):
        for args in (["--secret", "has space"], ["--secret", ""], ["--secret", "x" * 129], ["--secret"],
                     ["--origin", "ftp://host"], ["--origin", "http://host/path"], ["--origin", "http://"],
                     ["--origin", "http://host:123456"]):
            with self.subTest(args=args):
                r = subprocess.run([harness.BIN] + args, capture_output=True, timeout=10, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertIn(b"usage:", r.stdout)
                if args[0] == "--secret" and len(args) > 1 and args[1]:
                    self.assertNotIn(args[1].encode(), r.stdout)  # a secret is not echoed


NETNS_SETUP = r"""
set -e
ip link set lo up
ip addr add 127.0.0.2/8 dev lo
ip link add v0 type veth peer name v1
ip addr add 10.11.0.1/24 dev v0
ip addr add 10.12.0.7/24 dev v1
ip link set v0 up
ip link set v1 up
ip link add v2 type veth peer name v3
ip addr add 10.13.0.9/24 dev v2
"""


def netns_works():
    try:
        return subprocess.run(["unshare", "-n", "sh", "-c", NETNS_SETUP], capture_output=True,
                              timeout=20).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class Announce(unittest.TestCase):
    """The program runs in a network namespace of its own, whose addresses the test sets:
    10.11.0.1 and 10.12.0.7 on interfaces that are up, 10.13.0.9 on one that is down, and
    127.0.0.2 on loopback. Nothing is sent to them."""

    @classmethod
    def setUpClass(cls):
        if not netns_works():
            raise unittest.SkipTest("cannot make a network namespace here (needs root and veth)")
        cls.dir = tempfile.TemporaryDirectory(prefix="swipehost-netns-")
        cls.wrapper = os.path.join(cls.dir.name, "in-netns")
        cls.bare = os.path.join(cls.dir.name, "in-bare-netns")
        for path, setup in ((cls.wrapper, NETNS_SETUP), (cls.bare, "ip link set lo up\n")):
            with open(path, "w") as f:
                f.write("#!/bin/sh\nexec unshare -n sh -c '%s\nexec \"$0\" \"$@\"' %s \"$@\"\n"
                        % (setup.replace("'", ""), harness.BIN))
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def run_in(self, wrapper, *args, cert=False):
        real = harness.BIN
        harness.BIN = wrapper
        try:
            srv = Server("--input", "log", *args, cert=cert)
        finally:
            harness.BIN = real
        srv.stop()
        return srv.out

    def test_addresses_and_qr_code(self):
        for args, cert, scheme, wanted in (
                ((), False, "http", {"10.11.0.1", "10.12.0.7"}),
                ((), True, "https", {"10.11.0.1", "10.12.0.7"}),
                (("--address", "10.12.0.7"), False, "http", {"10.12.0.7"}),
                (("--port", "80"), False, "http", {"10.11.0.1", "10.12.0.7"}),
        ):
            with self.subTest(args=args, cert=cert):
                out = self.run_in(self.wrapper, *args, cert=cert)
                urls = announced(out)
                port = re.search(rb":: bind\([0-9.]+:(\d+)\)", out).group(1).decode()
                host_port = "" if port == "80" else ":" + port
                self.assertCountEqual(urls, ["%s://%s%s/" % (scheme, a, host_port) for a in wanted])
                # After the listening line, and the QR code names the first address.
                self.assertLess(out.index(b"max connections"), out.index(b":: touchpad page"))
                self.assertEqual(decode_qr(out), urls[0])

    def test_qr_code_carries_the_token(self):
        out = self.run_in(self.wrapper, "--secret", TOKEN)
        urls = announced(out)
        self.assertEqual(len(urls), 2)
        self.assertTrue(all(u.endswith("/#k=" + TOKEN) for u in urls))
        self.assertEqual(decode_qr(out), urls[0])

    def test_no_network_address(self):
        out = self.run_in(self.bare)
        self.assertNotIn(b":: touchpad page", out)
        [url] = announced(out)
        self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/$")
        self.assertIsNone(decode_qr(out))


# ---- the page in a real browser ---------------------------------------------------------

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


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = browser_setup_problem()
        if problem:
            raise unittest.SkipTest(problem)
        cls.x = Xvfb()
        cls.addClassCleanup(cls.x.stop)
        cls.srv = Server("--input", "x11", cert=True, env={"DISPLAY": cls.x.display})
        cls.addClassCleanup(lambda: cls.srv.stop())  # the server of the moment: a test restarts it
        cls.driver = Driver()
        cls.addClassCleanup(cls.driver.stop)
        cls.driver.call("open", url="http://127.0.0.1:%d/" % cls.srv.port)
        cls.driver.call("wait_state", state="open")
        cls.pad = cls.driver.call("box", selector="#pad")
        cls.speed = float(cls.driver.call("eval", expr="document.body.dataset.speed"))

    def setUp(self):
        self.driver.call("wait_state", state="open", timeout=30000)
        self.x.put_cursor(640, 400)

    def at(self, fx, fy):
        return (self.pad["x"] + self.pad["width"] * fx, self.pad["y"] + self.pad["height"] * fy)

    def drag(self, start, dx, dy, steps, *, hold=0.0, fingers=1, spread=0.0):
        """Touches at start with fingers fingers (spread pixels apart, spreading out by
        spread per step), moves them by dx, dy in steps and lifts them."""
        x0, y0 = start
        gap = 40

        def points(i):
            fx, fy = x0 + dx * i / steps, y0 + dy * i / steps
            half = (gap + spread * i) / 2
            return [(fx - half, fy), (fx + half, fy)] if fingers == 2 else [(fx, fy)]

        first = points(0)
        for n in range(1, len(first) + 1):
            self.driver.touch("touchStart", *first[:n])
        if hold:
            time.sleep(hold)
        for i in range(1, steps + 1):
            self.driver.touch("touchMove", *points(i))
            self.driver.call("frames", n=1)
        self.driver.touch("touchEnd")

    def expect_cursor(self, want):
        self.assertEqual(self.x.wait_cursor(want), want)

    def test_drag_moves_the_cursor_the_same_way(self):
        self.drag(self.at(0.3, 0.5), 60, -30, 30)
        self.expect_cursor((640 + int(60 * self.speed), 400 - int(30 * self.speed)))
        self.drag(self.at(0.6, 0.4), -45, 50, 15)
        self.expect_cursor((640 + int(15 * self.speed), 400 + int(20 * self.speed)))

    def set_speed(self, value):
        box = self.driver.call("box", selector="#speed")
        centre = (box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)
        for _ in range(6):
            if float(self.driver.call("eval", expr="document.body.dataset.speed")) == value:
                return
            self.driver.touch("touchStart", centre)
            self.driver.touch("touchEnd")
        self.fail("the speed control never showed %s" % value)

    def test_slow_drag_is_not_lost(self):
        # A third of a pixel per frame at speed 1.5: no single frame carries a whole pixel
        # of motion, and whole pixels of the finger carry half a pixel more.
        self.set_speed(1.5)
        try:
            # A quick first step makes it a move at once; then the slow part.
            x0, y0 = self.at(0.3, 0.5)
            self.driver.touch("touchStart", (x0, y0))
            self.driver.touch("touchMove", (x0 + 10, y0))
            for i in range(1, 121):
                self.driver.touch("touchMove", (x0 + 10 + i / 3, y0 + i / 6))
                self.driver.call("frames", n=1)
            self.driver.touch("touchEnd")
            want = (640 + 50 * 1.5, 400 + 20 * 1.5)
            got = self.x.wait_cursor((int(want[0]), int(want[1])))
            self.assertLessEqual(abs(got[0] - want[0]), 1, got)
            self.assertLessEqual(abs(got[1] - want[1]), 1, got)
        finally:
            self.set_speed(self.speed)

    def test_moves_in_one_frame_go_out_as_one_message(self):
        self.driver.call("eval", expr="(%s)([1, 50])" % SYNTHETIC_MOVES)
        self.driver.call("frames", n=3)
        sent = self.driver.call("eval", expr="window.__sent.slice()")
        self.assertEqual(sent, ["touchmove %d,0" % int(50 * self.speed)])
        self.expect_cursor((640 + int(50 * self.speed), 400))

    def test_unanswered_link_gets_sums_not_a_queue(self):
        # While the program answers nothing, the page keeps summing instead of queueing a
        # message per frame; once it answers, the whole motion arrives.
        rounds, step = 40, 2
        os.kill(self.srv.proc.pid, signal.SIGSTOP)
        try:
            result = self.driver.call("eval", expr="""(async ([step, rounds]) => {
                const pad = document.getElementById('pad');
                const r = pad.getBoundingClientRect();
                const y = r.top + 200;
                const touch = (x) => new Touch({identifier: 92, target: pad, clientX: x, clientY: y});
                const fire = (type, x, on) => pad.dispatchEvent(new TouchEvent(type, {
                    touches: on ? [touch(x)] : [], changedTouches: [touch(x)], cancelable: true, bubbles: true}));
                window.__sent.length = 0;
                const t0 = performance.now();
                let x = r.left + 40;
                fire('touchstart', x, true);
                for (let i = 0; i < rounds; i++) {
                    x += step;
                    fire('touchmove', x, true);
                    await new Promise((res) => requestAnimationFrame(res));
                }
                fire('touchend', x, false);
                return {sent: window.__sent.length, ms: performance.now() - t0};
            })([%d, %d])""" % (step, rounds))
        finally:
            os.kill(self.srv.proc.pid, signal.SIGCONT)
        self.assertLess(result["sent"], rounds)
        self.assertLessEqual(result["sent"], 3 + result["ms"] / 300)
        self.expect_cursor((640 + int(rounds * step * self.speed), 400))

    def test_silent_program_is_dropped_and_reconnected(self):
        # A connection whose messages get no answer for long (a phone that slept, a changed
        # network) is given up and made again.
        os.kill(self.srv.proc.pid, signal.SIGSTOP)
        try:
            self.driver.call("eval", expr="(%s)([1, 20])" % SYNTHETIC_MOVES)
            self.assertIn("lost", self.driver.call("wait_state", state="closed", timeout=30000))
        finally:
            os.kill(self.srv.proc.pid, signal.SIGCONT)
        self.driver.call("wait_state", state="open", timeout=40000)
        # What had reached the program before is carried out once it runs again.
        self.expect_cursor((640 + int(20 * self.speed), 400))
        self.x.put_cursor(640, 400)
        self.drag(self.at(0.3, 0.5), 30, 0, 10)
        self.expect_cursor((640 + int(30 * self.speed), 400))

    def test_taps_click_left_right_and_middle(self):
        ev = ButtonEvents(self.x.env)
        try:
            for fingers, button in ((1, 1), (2, 3), (3, 2)):
                with self.subTest(fingers=fingers):
                    ev.clear()
                    pts = [self.at(0.3 + 0.2 * i, 0.5) for i in range(fingers)] if fingers > 1 else [self.at(0.5, 0.5)]
                    for n in range(1, fingers + 1):
                        self.driver.touch("touchStart", *pts[:n])
                    self.driver.touch("touchEnd")
                    ev.wait(lambda e: ("release", button) in e)
                    ev.settle()
                    self.assertEqual(ev.pairs(), [("press", button), ("release", button)])
            self.assertEqual(self.x.cursor(), (640, 400))  # a tap does not move the cursor
        finally:
            ev.stop()

    def test_hold_then_drag_drags_with_the_left_button(self):
        ev = ButtonEvents(self.x.env)
        try:
            self.drag(self.at(0.4, 0.5), 40, 20, 10, hold=0.8)
            want = (640 + int(40 * self.speed), 400 + int(20 * self.speed))
            ev.wait(lambda e: ("release", 1) in e)
            ev.settle()
            self.assertEqual(ev.pairs(), [("press", 1), ("release", 1)])
            self.assertEqual(ev.events[0]["pos"], (640, 400))
            self.assertEqual(ev.events[1]["pos"], want)
        finally:
            ev.stop()

    def test_two_finger_drag_scrolls_and_pinch_zooms(self):
        ev = ButtonEvents(self.x.env)
        try:
            # Fingers down: the content follows them, so the wheel turns up (button 4).
            for dy, button in ((120, 4), (-120, 5)):
                with self.subTest(dy=dy):
                    ev.clear()
                    self.drag(self.at(0.5, 0.5 - dy / 2 / self.pad["height"]), 0, dy, 20, fingers=2)
                    ev.wait(lambda e: ("release", button) in e)
                    ev.settle()
                    self.assertEqual({b for _, b in ev.pairs()}, {button})
                    self.assertTrue(all(e["state"] & 4 == 0 for e in ev.events))  # no Ctrl: not a zoom
            self.assertEqual(self.x.cursor(), (640, 400))
            # Spreading two fingers zooms in: wheel up with Ctrl held; pinching zooms out.
            for half_from, half_to, button in ((20, 150, 4), (150, 30, 5)):
                with self.subTest(half_from=half_from, half_to=half_to):
                    ev.clear()
                    x0, y0 = self.at(0.5, 0.5)
                    half = half_from
                    self.driver.touch("touchStart", (x0 - half, y0))
                    self.driver.touch("touchStart", (x0 - half, y0), (x0 + half, y0))
                    for i in range(1, 21):
                        h = half_from + (half_to - half_from) * i / 20
                        self.driver.touch("touchMove", (x0 - h, y0), (x0 + h, y0))
                        self.driver.call("frames", n=1)
                    self.driver.touch("touchEnd")
                    ev.wait(lambda e: ("release", button) in e)
                    ev.settle()
                    self.assertEqual({b for _, b in ev.pairs()}, {button})
                    self.assertTrue(all(e["state"] & 4 for e in ev.events), ev.events)
        finally:
            ev.stop()

    def test_button_bar(self):
        ev = ButtonEvents(self.x.env)
        try:
            for label, button in (("Left", 1), ("Middle", 2), ("Right", 3)):
                with self.subTest(label=label):
                    ev.clear()
                    box = self.driver.call("box", selector='#bar button[data-button="%s"]' % label[0])
                    centre = (box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)
                    self.driver.touch("touchStart", centre)
                    ev.wait(lambda e: ("press", button) in e)
                    self.assertNotIn(("release", button), ev.pairs())  # held while the finger stays
                    self.driver.touch("touchEnd")
                    ev.wait(lambda e: ("release", button) in e)
                    self.assertEqual(ev.pairs(), [("press", button), ("release", button)])
        finally:
            ev.stop()

    def test_reconnects_after_the_program_restarts(self):
        port = self.srv.port
        self.srv.stop()
        self.driver.call("wait_state", state="closed")
        type(self).srv = Server("--input", "x11", cert=True, env={"DISPLAY": self.x.display}, port=port)
        self.assertIn("Connected", self.driver.call("wait_state", state="open", timeout=40000))
        self.x.put_cursor(640, 400)
        self.drag(self.at(0.3, 0.5), 30, 0, 10)
        self.expect_cursor((640 + int(30 * self.speed), 400))

    def test_screenshot(self):
        path = os.path.join(tempfile.gettempdir(), "swipehost-page-%d.png" % os.getpid())
        self.driver.call("screenshot", path=path)
        with open(path, "rb") as f:
            png = f.read()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        width, height = int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")
        self.assertEqual((width, height), (390 * 2, 760 * 2))
        if os.environ.get("SWIPEHOST_UPDATE_SCREENSHOT"):
            shutil.copy(path, os.path.join(HERE, "../../web/screenshot.png"))
        os.unlink(path)


class PagePairingAndTls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = browser_setup_problem()
        if problem:
            raise unittest.SkipTest(problem)
        cls.x = Xvfb()
        cls.addClassCleanup(cls.x.stop)
        cls.driver = Driver()
        cls.addClassCleanup(cls.driver.stop)

    def test_page_brings_the_key_from_its_address(self):
        with Server("--input", "x11", "--secret", TOKEN, env={"DISPLAY": self.x.display}) as srv:
            self.driver.call("open", url="http://127.0.0.1:%d/#k=%s" % (srv.port, TOKEN))
            self.driver.call("wait_state", state="open")
            self.assertEqual(self.driver.call("url"), "http://127.0.0.1:%d/" % srv.port)  # key out of the address bar
            self.assertEqual(srv.out.count(TOKEN.encode()), len(wait_announced(srv)))
            # A reload without the fragment uses the key kept by the page.
            self.driver.call("open", url="http://127.0.0.1:%d/" % srv.port)
            self.driver.call("wait_state", state="open")

    def test_page_without_the_key_stays_out(self):
        with Server("--input", "x11", "--secret", TOKEN, env={"DISPLAY": self.x.display}) as srv:
            self.driver.call("open", url="http://127.0.0.1:%d/" % srv.port)
            self.assertIn("Not connected", self.driver.call("wait_state", state="closed"))
            srv.wait_for(b"Invalid or unsupported WebSocket handshake")
            self.assertNotIn(b"\nWS\n", srv.out)

    def test_page_over_tls_uses_wss(self):
        with Server("--input", "x11", cert=True, env={"DISPLAY": self.x.display}) as srv:
            self.driver.call("open", url="https://127.0.0.1:%d/" % srv.port)
            self.driver.call("wait_state", state="open")
            srv.wait_for(b"\nWSS\n")


if __name__ == "__main__":
    unittest.main()
