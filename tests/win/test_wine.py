"""The cross-built Windows program under Wine on a private X server.

A real WebSocket client on loopback drives the program; the real Windows input calls
then move the X pointer (read back with xdotool) and reach a window of a small Windows
program (click_target.exe) that prints every mouse and key message it gets. The
registry value is written with Wine's own reg tool, and the console is a real Wine
console window that gets its keys from the X server. TLS is checked with openssl's own
client and sslscan, and the QR code is read back from the console window's pixels (zbar).
With SWIPEHOST_WIN_PLAIN=1 the tests drive the plain-only program instead.

Exits with 77 (skipped) when Wine, Xvfb, xdotool or the cross-built programs are missing.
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
work = None
xvfb = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=20.0, step=0.05):
    """Polls predicate until it holds or the time is up; returns its last value."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)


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
        end = time.monotonic() + timeout
        with self.cond:
            while len(self.lines) < mark + count:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            return self.lines[mark:mark + count]

    def wait_for(self, text, timeout=60.0):
        end = time.monotonic() + timeout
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


def wine(*args, timeout=120):
    return subprocess.run(["wine"] + list(args), env=env, capture_output=True, timeout=timeout)


def start_program(*args, cwd=None):
    port = free_port()
    p = Process(["wine", EXE, "--port", str(port)] + list(args), cwd=cwd)
    if not p.wait_for(":: waiting for client connection...", timeout=90):
        p.stop()
        raise AssertionError("the program did not start:\n" + p.text())
    p.port = port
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
        async with websockets.connect(url, ssl=client_tls() if tls else None, open_timeout=20,
                                      close_timeout=5) as ws:
            for step in steps:
                if callable(step):
                    step()
                    continue
                await ws.send(step)
                replies.append(await asyncio.wait_for(ws.recv(), 20))
        return replies
    return asyncio.run(run())


def client_tls():
    """A client context that takes the test's self-signed certificates."""
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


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
    s = client_tls().wrap_socket(raw) if tls else raw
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


def setUpModule():
    global work, xvfb
    work = tempfile.TemporaryDirectory(prefix="swipehost-wine-")
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT),
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    ready, _, _ = select.select([read_fd], [], [], 30)
    display = os.read(read_fd, 64).decode().strip() if ready else ""
    os.close(read_fd)
    if not display:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    env.update({
        "DISPLAY": ":" + display,
        "WINEPREFIX": os.path.join(work.name, "prefix"),
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=",  # no runtime installers in a fresh prefix
        "HOME": work.name,
        "XDG_CACHE_HOME": os.path.join(work.name, "cache"),
    })
    boot = subprocess.run(["wineboot", "-i"], env=env, capture_output=True, timeout=300)
    if boot.returncode != 0:
        raise RuntimeError("wineboot failed: " + boot.stderr.decode(errors="replace"))
    subprocess.Popen(["wineserver", "-p"], env=env).wait(timeout=30)


def tearDownModule():
    subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60)
    if xvfb:
        xvfb.kill()
        xvfb.wait(timeout=20)
    if work:
        work.cleanup()


class InjectedInput(unittest.TestCase):
    """One program with the default settings and the real Windows input calls.

    It serves one connection at a time: the window a task last found under the pointer
    is the task's own, so with one task the foreground window is always the one that
    task last brought forward, and the tests can tell where wheel and key messages go.
    """

    @classmethod
    def setUpClass(cls):
        cls.target = start_target(TARGET, 100, 100, 400, 300)
        word = os.path.join(work.name, "WINWORD.EXE")
        shutil.copy(TARGET, word)
        cls.word = start_target(word, 600, 100, 300, 300)
        cls.program = start_program("--connections", "1")

    @classmethod
    def tearDownClass(cls):
        for p in (cls.program, cls.target, cls.word):
            p.stop()

    def send(self, *steps):
        messages = [s for s in steps if not callable(s)]
        self.assertEqual(exchange(self.program.port, *steps), ["OK\r\n"] * len(messages))

    def test_touchmove_moves_the_x_pointer_by_the_distance(self):
        for start, move, end in [((300, 300), "touchmove 10,-5", (310, 295)),
                                 ((500, 400), "touchmove -37,23", (463, 423)),
                                 ((700, 600), "touchmove 0,7", (700, 607))]:
            with self.subTest(start=start, move=move):
                place_pointer(*start)
                self.send(move)
                self.assertEqual(pointer_becomes(end), end)

    def test_one_pixel_steps_never_stall(self):
        place_pointer(300, 288)
        for y in range(289, 302):
            self.send("touchmove 0,1")
            self.assertEqual(pointer_becomes((300, y)), (300, y))

    def test_a_push_past_an_edge_wraps_or_stops_at_it(self):
        # No two rows end at one place: Wine does not pass on to the X server a move to
        # where it last put the pointer itself, even when another client moved it since.
        for start, move, end in [((20, 300), "touchmove -150,0", (WIDTH - 1, 300)),
                                 ((20, 300), "touchmove -110,0", (0, 300)),
                                 ((300, 20), "touchmove 0,-150", (300, HEIGHT - 1)),
                                 ((WIDTH - 10, 400), "touchmove 150,0", (0, 400))]:
            with self.subTest(start=start, move=move):
                place_pointer(*start)
                self.send(move)
                self.assertEqual(pointer_becomes(end), end)

    def test_buttons_reach_the_window_under_the_pointer(self):
        place_pointer(250, 250)
        mark = self.target.mark()
        self.send("touchmove 0,0\ndown L\nup L", "down R, up R", "down M, up M")
        self.assertEqual(self.target.lines_since(mark, 6), ["down L", "up L", "down R", "up R", "down M", "up M"])

    def test_older_draft_upgrade_answers_the_challenge(self):
        # The published example of the older draft: its answer is an MD5 digest.
        request = (b"GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
                   b"Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nUpgrade: WebSocket\r\n"
                   b"Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nOrigin: http://example.com\r\n\r\n^n:ds[4U")
        with socket.create_connection(("127.0.0.1", self.program.port), timeout=20) as s:
            s.sendall(request)
            got = b""
            while not (b"\r\n\r\n" in got and len(got.split(b"\r\n\r\n", 1)[1]) >= 16):
                chunk = s.recv(4096)
                self.assertTrue(chunk, got)
                got += chunk
            head, answer = got.split(b"\r\n\r\n", 1)
            self.assertTrue(head.startswith(b"HTTP/1.1 101 "), head)
            self.assertEqual(answer, b"8jKS'y:G*Co,Wxa-")
            s.sendall(b"\x00touchmove 0,0\xff")
            reply = b""
            while len(reply) < 6:
                chunk = s.recv(64)
                self.assertTrue(chunk, reply)
                reply += chunk
            self.assertEqual(reply, b"\x00OK\r\n\xff")

    # Wheel and key messages go to the foreground window, which the task changes when it
    # finds another top-level window under the pointer. Each test first shows the task
    # the WINWORD.EXE window, under whose profile "scroll 0,0" injects nothing.
    def test_scroll_and_zoom_reach_the_window_under_the_pointer(self):
        place_pointer(700, 200)
        mark, word_mark = self.target.mark(), self.word.mark()
        self.send("touchmove 0,0\nscroll 0,0", "touchmove -400,0\nscroll 0,40", "scroll 0,-80", "scroll 40,3",
                  "zoom 120")
        self.assertEqual(self.target.lines_since(mark, 7),
                         ["wheel 40", "wheel -80", "hwheel 40", "keydown 17", "wheel 120 ctrl", "wheel 0 ctrl",
                          "keyup 17"])
        self.assertEqual(self.word.lines_since(word_mark, 1, timeout=1), [])

    def test_the_application_under_the_pointer_chooses_the_wheel_profile(self):
        # The copy's image path ends in WINWORD.EXE: its row triples vertical amounts.
        place_pointer(700, 200)
        mark, word_mark = self.target.mark(), self.word.mark()
        self.send("touchmove 0,0\nscroll 0,0", "scroll 0,40", "touchmove -400,0\nscroll 0,40")
        self.assertEqual(self.word.lines_since(word_mark, 1), ["wheel 120"])
        self.assertEqual(self.target.lines_since(mark, 1), ["wheel 40"])


class KeyboardInput(unittest.TestCase):
    """Named keys and text through the real Windows input calls, to the window in front."""

    @classmethod
    def setUpClass(cls):
        cls.target = start_target(TARGET, 100, 100, 400, 300)
        cls.program = start_program("--connections", "1")

    @classmethod
    def tearDownClass(cls):
        for p in (cls.program, cls.target):
            p.stop()

    def lines_after(self, *messages, count):
        """The target's next count lines after the messages, sent once the task has put
        the target in front (scroll over it finds and raises the window)."""
        place_pointer(250, 250)
        steps = ["touchmove 0,0\nscroll 0,0"] + list(messages)
        mark = self.target.mark()
        self.assertEqual(exchange(self.program.port, *steps), ["OK\r\n"] * len(steps))
        got = self.target.lines_since(mark, count + 1)
        self.assertEqual(got[:1], ["wheel 0"])
        return got[1:]

    def test_named_keys_arrive_as_their_virtual_keys(self):
        # Ctrl+C, Enter, the extended Left arrow and a held Shift around Home.
        got = self.lines_after("key ctrl+c, key Enter", "key Left, keydown shift", "key Home, keyup shift",
                               count=13)
        self.assertEqual(got, ["keydown 17", "keydown 67", "char 3", "keyup 67", "keyup 17",
                               "keydown 13", "char 13", "keyup 13", "keydown 37", "keyup 37",
                               "keydown 16", "keydown 36", "keyup 36"])

    def test_text_arrives_as_its_characters_including_a_surrogate_pair(self):
        text = "aZ\u00e9\u0436\u2192\U0001F600"
        got = self.lines_after("text a%5A%C3%A9%D0%B6%E2%86%92%F0%9F%98%80", count=3 * 7)
        chars = [int(line.split()[1]) for line in got if line.startswith("char ")]
        units = list(text.encode("utf-16-le"))
        self.assertEqual(chars, [units[i] | units[i + 1] << 8 for i in range(0, len(units), 2)], got)


class RegistrySetting(unittest.TestCase):
    """use_mickeys from the current user's registry, as Wine's reg tool writes it."""

    def tearDown(self):
        wine("reg", "delete", PEN_KEY, "/v", "use_mickeys", "/f")

    def motion_of(self, *reg_args):
        """How a program started after the registry write moves the cursor: 'absolute'
        for a normalised move, 'placed' for a direct placement."""
        if reg_args:
            r = wine("reg", "add", PEN_KEY, "/v", "use_mickeys", *reg_args, "/f")
            self.assertEqual(r.returncode, 0, r.stderr)
        p = start_program("--input", "log")
        try:
            self.assertEqual(exchange(p.port, "touchmove 10,-5"), ["OK\r\n"])
            self.assertTrue(p.wait_for("input: mouse flags", timeout=20), p.text())
            out = p.text()
        finally:
            p.stop()
        absolute = "input: mouse flags 0x8001" in out
        placed = "input: cursor " in out
        self.assertNotEqual(absolute, placed, out)
        return "absolute" if absolute else "placed"

    def test_the_value_chooses_how_the_cursor_moves(self):
        for reg_args, expected in [((), "absolute"),
                                   (("/t", "REG_DWORD", "/d", "0"), "placed"),
                                   (("/t", "REG_DWORD", "/d", "1"), "absolute"),
                                   (("/t", "REG_SZ", "/d", "0"), "absolute"),
                                   (("/t", "REG_QWORD", "/d", "0"), "absolute")]:
            with self.subTest(value=reg_args):
                self.assertEqual(self.motion_of(*reg_args), expected)

    def test_with_use_mickeys_off_the_cursor_is_placed_on_the_desktop(self):
        r = wine("reg", "add", PEN_KEY, "/v", "use_mickeys", "/t", "REG_DWORD", "/d", "0", "/f")
        self.assertEqual(r.returncode, 0, r.stderr)
        p = start_program()
        try:
            for start, move, end in [((300, 300), "touchmove 10,-5", (310, 295)),
                                     ((20, 300), "touchmove -150,0", (WIDTH - 1, 300))]:
                with self.subTest(start=start, move=move):
                    place_pointer(*start)
                    self.assertEqual(exchange(p.port, move), ["OK\r\n"])
                    self.assertEqual(pointer_becomes(end), end)
        finally:
            p.stop()


class ConsoleKeys(unittest.TestCase):
    """The program in a Wine console window, ended by a key typed into that window."""

    def test_esc_q_or_ctrl_c_end_the_program_and_other_keys_do_not(self):
        for key in ["q", "Escape", "shift+q", "ctrl+c"]:
            with self.subTest(key=key):
                port = free_port()
                p = Process(["wineconsole", EXE, "--port", str(port), "--input", "discard"])
                try:
                    self.assertEqual(wait_until(lambda: self.serves(port), timeout=90), True)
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


class PlatformUnits(unittest.TestCase):
    """The Win32 layer's GoogleTest suite, in a Wine console so that it has a console
    input buffer of its own."""

    def test_the_win32_layer_passes_its_unit_tests(self):
        report = os.path.join(work.name, "units.xml")
        if os.path.exists(report):
            os.remove(report)
        r = subprocess.run(["wineconsole", UNITS, "--gtest_output=xml:units.xml",
                            "--gtest_filter=-" + ":".join(UNITS_LEFT_OUT)],
                           cwd=work.name, env=env, capture_output=True, timeout=300)
        self.assertTrue(os.path.exists(report), "the unit tests wrote no report (exit code %d)" % r.returncode)
        root = ET.parse(report).getroot()
        failed = ["%s.%s: %s" % (case.get("classname"), case.get("name"), f.get("message"))
                  for case in root.iter("testcase") for f in case.findall("failure")]
        self.assertEqual(failed, [])
        self.assertGreater(int(root.get("tests")), 0)
        self.assertEqual(r.returncode, 0)


class ExportedEntry(unittest.TestCase):
    def test_rundll_is_exported_by_name(self):
        r = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", EXE], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0)
        table = r.stdout.decode(errors="replace").split("[Ordinal/Name Pointer] Table", 1)
        self.assertEqual(len(table), 2, "no export name table")
        names = [line.split("]")[-1].strip() for line in table[1].splitlines()[1:] if line.strip().startswith("[")]
        self.assertIn("rundll", names)

class TlsServing(unittest.TestCase):
    """The program with a self-signed swipehost.pem in its working folder."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(dir=work.name)
        make_cert(cls.dir)
        cls.program = start_program("--connections", "2", "--address", "127.0.0.1", cwd=cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()

    def test_the_program_names_its_openssl_and_announces_wss(self):
        self.assertTrue(self.program.wait_for("  https://127.0.0.1:%d/" % self.program.port), self.program.text())
        lines = self.program.lines
        self.assertTrue(any(re.match(r"OpenSSL 3\.\d+\.\d+ ", line) for line in lines), self.program.text())
        self.assertTrue(any(re.search(r"^:: bind\(.*\)  WS WSS  ", line) for line in lines), self.program.text())
        self.assertIn("  https://127.0.0.1:%d/" % self.program.port, lines)

    def test_tls_12_and_13_with_the_configured_suites_only(self):
        for args, expected in [
                (["-tls1_3"], ("TLSv1.3", "TLS_CHACHA20_POLY1305_SHA256")),
                (["-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"], ("TLSv1.3", "TLS_AES_256_GCM_SHA384")),
                (["-tls1_2"], ("TLSv1.2", "ECDHE-ECDSA-CHACHA20-POLY1305")),
                (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"], ("TLSv1.2", "ECDHE-ECDSA-AES256-GCM-SHA384")),
                (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA"], ("TLSv1.2", "ECDHE-ECDSA-AES256-SHA")),
                (["-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"], None),
                (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"], None),
                (["-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"], None)]:
            with self.subTest(args=args):
                got = s_client(self.program.port, *args)
                self.assertEqual(got[:2] if got else None, expected)

    def test_wss_client_moves_the_x_pointer(self):
        place_pointer(300, 300)
        self.assertEqual(exchange(self.program.port, "touchmove 10,-5", tls=True), ["OK\r\n"])
        self.assertEqual(pointer_becomes((310, 295)), (310, 295))

    def test_the_page_over_https_is_the_page_over_http(self):
        status, body = http_get(self.program.port)
        self.assertRegex(status, r"^HTTP/1\.1 200 ")
        self.assertIn(b"<html", body.lower())
        self.assertEqual(http_get(self.program.port, tls=False), (status, body))

    def test_a_scanner_sees_what_it_sees_on_linux(self):
        out = subprocess.run(["sslscan", "--no-colour", "127.0.0.1:%d" % self.program.port], capture_output=True,
                             text=True, timeout=180).stdout
        protocols = dict(re.findall(r"^(SSLv[23]|TLSv1\.[0-3])\s+(enabled|disabled)", out, re.M))
        self.assertEqual(protocols, {"SSLv2": "disabled", "SSLv3": "disabled", "TLSv1.0": "disabled",
                                     "TLSv1.1": "disabled", "TLSv1.2": "enabled", "TLSv1.3": "enabled"}, out)
        accepted = re.findall(r"^(?:Preferred|Accepted)\s+(TLSv1\.[23])\s+\d+ bits\s+(\S+)", out, re.M)
        self.assertEqual({c for v, c in accepted if v == "TLSv1.3"},
                         {"TLS_CHACHA20_POLY1305_SHA256", "TLS_AES_256_GCM_SHA384"}, out)
        self.assertFalse([c for _, c in accepted if "AES128" in c or "AES_128" in c], out)
        preferred = re.findall(r"^Preferred\s+(TLSv1\.[23])\s+\d+ bits\s+(\S+)", out, re.M)
        self.assertEqual([c for _, c in preferred], ["TLS_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"])
        # and it still serves afterwards
        self.assertEqual(exchange(self.program.port, "touchmove 0,0", tls=True), ["OK\r\n"])


class TlsCertificates(unittest.TestCase):
    def test_an_expired_certificate_is_reported_and_used(self):
        d = tempfile.mkdtemp(dir=work.name)
        make_cert(d, expired_days_ago=3)
        p = start_program("--input", "discard", cwd=d)
        try:
            self.assertIn("certificate expired 3 days ago", p.lines, p.text())
            self.assertTrue(any(" WS WSS " in line for line in p.lines), p.text())
            self.assertEqual(s_client(p.port, "-tls1_3")[:2], ("TLSv1.3", "TLS_CHACHA20_POLY1305_SHA256"))
        finally:
            p.stop()

    def test_a_planted_openssl_cnf_is_not_read(self):
        # The library keeps the folder it was built for (OPENSSLDIR), here a path without
        # a drive: Windows takes it on the current drive, where any user can create it,
        # and Wine takes it as the build machine's own path. The file planted there would
        # narrow the key exchange to P-384 if it were read.
        with open(EXE, "rb") as f:
            built_for = re.search(rb'OPENSSLDIR: "(/[^"]*)"', f.read())
        self.assertIsNotNone(built_for, "no OPENSSLDIR without a drive in the program")
        folder = built_for.group(1).decode()
        planted = os.path.join(folder, "openssl.cnf")
        self.assertFalse(os.path.exists(planted), planted + " is there already")
        made = not os.path.isdir(folder)
        os.makedirs(folder, exist_ok=True)
        try:
            with open(planted, "w") as f:
                f.write("openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = planted\n"
                        "[planted]\nGroups = P-384\n")
            d = tempfile.mkdtemp(dir=work.name)
            make_cert(d)
            p = start_program("--input", "discard", cwd=d)
            try:
                got = s_client(p.port, "-tls1_3", "-groups", "X25519:P-384")
                self.assertIsNotNone(got, p.text())
                self.assertIn("Server Temp Key: X25519", got[2])
            finally:
                p.stop()
        finally:
            os.remove(planted)
            if made:
                os.rmdir(folder)


class ConsoleQrCode(unittest.TestCase):
    """The QR code as the Wine console window shows it, read back from the screen."""

    def test_the_code_in_the_console_decodes_to_the_printed_address(self):
        from Xlib import X, display as xdisplay
        d = tempfile.mkdtemp(dir=work.name)
        make_cert(d)  # the plain-only program ignores it and prints an http:// address
        port = free_port()
        p = Process(["wineconsole", EXE, "--port", str(port), "--address", "127.0.0.1", "--input", "discard"], cwd=d)
        shot = os.path.join(d, "screen.ppm")
        try:
            # No connection is made: its lines would scroll the code out of the window.
            screen = xdisplay.Display(env["DISPLAY"])

            def decoded():
                root = screen.screen().root
                geo = root.get_geometry()
                data = root.get_image(0, 0, geo.width, geo.height, X.ZPixmap, 0xFFFFFFFF).data
                rgb = bytearray(len(data) // 4 * 3)
                rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
                with open(shot, "wb") as f:
                    f.write(b"P6 %d %d 255\n" % (geo.width, geo.height) + bytes(rgb))
                r = subprocess.run(["zbarimg", "-q", "--raw", shot], capture_output=True, timeout=60)
                return r.stdout.decode(errors="replace").strip()
            text = wait_until(decoded, timeout=90, step=1)
            screen.close()
            scheme = "http" if PLAIN_RUN else "https"
            self.assertRegex(text, r"^%s://127\.0\.0\.1:%d/(#k=\S+)?$" % (scheme, port))
        finally:
            p.stop()


class AcceptLoop(unittest.TestCase):
    def test_a_burst_of_reset_connections_does_not_stop_the_server(self):
        # Each client connects and resets at once (linger 0), before or while the
        # program accepts it; the program must serve every well-behaved client after.
        p = start_program("--input", "discard", "--quiet")
        try:
            def reset_burst(count):
                for _ in range(count):
                    try:
                        s = socket.create_connection(("127.0.0.1", p.port), timeout=10)
                    except OSError:
                        return  # a server that stopped accepting leaves the backlog full
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    s.close()
            bursts = [threading.Thread(target=reset_burst, args=(50,)) for _ in range(8)]
            for t in bursts:
                t.start()
            for t in bursts:
                t.join()
            served = 0
            for _ in range(40):  # a server that stopped would make each client wait out its time
                if not ConsoleKeys.serves(p.port):
                    break
                served += 1
            self.assertEqual(served, 40, p.text())
        finally:
            p.stop()


class ImportTable(unittest.TestCase):
    def test_the_program_needs_only_dlls_of_the_system(self):
        r = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", EXE], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0)
        dlls = re.findall(r"DLL Name: (\S+)", r.stdout.decode(errors="replace"))
        self.assertIn("WS2_32.dll", dlls)
        system32 = os.path.join(env["WINEPREFIX"], "drive_c", "windows", "system32")
        present = {name.lower() for name in os.listdir(system32)}
        self.assertEqual([d for d in dlls if d.lower() not in present], [])
        self.assertFalse([d for d in dlls if re.match(r"(?i)lib|ssl|crypto|qrencode|winpthread|stdc", d)], dlls)


class PlainOnly(unittest.TestCase):
    def test_without_tls_a_certificate_changes_nothing(self):
        d = tempfile.mkdtemp(dir=work.name)
        make_cert(d)
        p = start_program("--input", "discard", cwd=d)
        try:
            self.assertIn("!! built without TLS: serving plain connections only", p.lines)
            self.assertFalse(any("WSS" in line for line in p.lines), p.text())
            self.assertIsNone(s_client(p.port, "-tls1_3"))
            self.assertEqual(exchange(p.port, "touchmove 0,0"), ["OK\r\n"])
        finally:
            p.stop()



# Each run holds the tests that apply to its program (the unit tests are the TLS run's).
if PLAIN_RUN:
    del TlsServing, TlsCertificates, PlatformUnits
else:
    del PlainOnly


def missing():
    for tool in ("wine", "wineboot", "wineserver", "wineconsole", "Xvfb", "xdotool", "x86_64-w64-mingw32-objdump",
                 "openssl", "sslscan", "zbarimg"):
        if not shutil.which(tool):
            return tool + " is not installed"
    for exe in (EXE, TARGET, UNITS):
        if not WIN_BUILD or not os.path.exists(exe):
            return os.path.basename(exe) + " was not cross-built (no mingw-w64)"
    return None


if __name__ == "__main__":
    why = missing()
    if why:
        print("skipped: " + why)
        sys.exit(77)
    unittest.main()
