"""The touchpad page's HTTP side: the answers on the WebSocket port (the page, its files,
the pairing state), pairing, and the addresses and QR code printed at start."""
import os
import re
import stat
import subprocess
import tempfile
import time
import unittest

import json

from page_support import (KEY, PAGE, TOKEN, WEB, announced, decode_qr, get, http_exchange, parse_response,
                          read_all, try_upgrade, wait_announced)
import harness
from harness import RFC_ACCEPT, Server, connect, recv_until, upgrade_request

# The files the page needs besides itself, with their types.
ASSETS = {
    "/manifest.webmanifest": ("manifest.webmanifest", "application/manifest+json"),
    "/icon-192.png": ("icon-192.png", "image/png"),
    "/icon-512.png": ("icon-512.png", "image/png"),
    "/apple-touch-icon.png": ("apple-touch-icon.png", "image/png"),
}


def pairing_state(port, host=None, tls=False):
    raw = http_exchange(port, get("/pairing").replace(b"Host: 127.0.0.1", b"Host: " + (host or "127.0.0.1:%d" % port).encode()),
                        tls=tls)
    status, headers, body = parse_response(raw)
    assert status == "HTTP/1.1 200 OK", raw
    assert headers["content-type"] == "application/json", headers
    return json.loads(body)


def refused_answer(port, protocols=None, origin=None):
    """What a raw upgrade request gets when pairing refuses it: status line and body."""
    extra = ""
    if protocols:
        extra += "Sec-WebSocket-Protocol: %s\r\n" % ", ".join(protocols)
    if origin:
        extra += "Origin: %s\r\n" % origin
    s = connect(port)
    s.sendall(upgrade_request(port, extra=extra).replace(b"GET /chat", b"GET /"))
    status, headers, body = parse_response(read_all(s))
    s.close()
    return status, body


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

    def test_page_files_for_the_home_screen(self):
        for target, (name, kind) in ASSETS.items():
            with self.subTest(target=target):
                with open(os.path.join(WEB, name), "rb") as f:
                    want = f.read()
                status, headers, body = parse_response(http_exchange(self.srv.port, get(target), tls=True))
                self.assertEqual(status, "HTTP/1.1 200 OK")
                self.assertEqual(headers["content-type"], kind)
                self.assertEqual(body, want)
                if kind == "image/png":
                    self.assertEqual(body[:8], b"\x89PNG\r\n\x1a\n")
        manifest = json.loads(parse_response(http_exchange(self.srv.port, get("/manifest.webmanifest")))[2])
        self.assertEqual(manifest["display"], "standalone")
        self.assertEqual(manifest["start_url"], "/")
        self.assertEqual({i["src"] for i in manifest["icons"]} - set(ASSETS), set())
        self.assertIn("512x512", [i["sizes"] for i in manifest["icons"]])

    def test_other_targets_are_not_found(self):
        for target in ("/index.html", "/favicon.ico", "//", "/chat", "*", "/pairing/", "/icon-192.png/x",
                       "/manifest.webmanifes", "/touchpad.html"):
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
        # Nothing from elsewhere: every address the page names is one of the program's own.
        links = re.findall(r"""(?:src|href)\s*=\s*["']([^"']*)""", text)
        self.assertTrue(links)
        for link in links:
            with self.subTest(link=link):
                self.assertIn(link, ASSETS)
        self.assertNotIn("@import", text)
        self.assertNotIn("url(", text)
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

    def test_refusal_is_answered_with_its_reason(self):
        # A refused upgrade gets a 403 with the reason; the page learns the same from
        # /pairing, which names no key and no listed origin.
        with Server("--input", "log", "--secret", TOKEN, "--origin", "http://pad.example:81", cert=True) as srv:
            for protocols, origin, reason in (
                    (None, "http://pad.example:81", b"key"),
                    (["swipehost", KEY + "old"], "http://pad.example:81", b"key"),
                    (["swipehost", KEY + TOKEN], "http://elsewhere.example", b"origin"),
            ):
                with self.subTest(protocols=protocols, origin=origin):
                    before = len(srv.out)
                    status, body = refused_answer(srv.port, protocols, origin)
                    self.assertEqual(status, "HTTP/1.1 403 Forbidden")
                    self.assertIn(reason, body)
                    srv.wait_for(b".fin", start=before)
            self.assertIn(b"Invalid or unsupported WebSocket handshake", srv.out)
            for host, tls, admitted in (("pad.example:81", False, True), ("PAD.example:81", False, True),
                                        ("pad.example:81", True, False), ("pad.example", False, False),
                                        ("127.0.0.1:%d" % srv.port, False, False)):
                with self.subTest(host=host, tls=tls):
                    self.assertEqual(pairing_state(srv.port, host, tls), {"key": True, "origin": admitted})
            self.assertNotIn(TOKEN.encode(), http_exchange(srv.port, get("/pairing")))
        with Server("--input", "log", cert=True) as srv:
            for tls in (False, True):
                self.assertEqual(pairing_state(srv.port, tls=tls), {"key": False, "origin": True})
        # An address that keeps guessing is told to wait, without a look at its key.
        with Server("--input", "log", "--secret", TOKEN) as srv:
            reasons = [refused_answer(srv.port, ["swipehost", KEY + "guess%d" % i])[1] for i in range(14)]
            self.assertIn(b"the key is missing or wrong", reasons[0])
            self.assertIn(b"pairing: too many refusals from this address, try again later\n", reasons)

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


if __name__ == "__main__":
    unittest.main()
