"""The touchpad page in Chromium: pairing and what it says when the program refuses it,
the disconnected state, TLS, narrow screens, and the README's screenshots. The program
runs with --input log: nothing here needs a desktop."""
import re
import time
import unittest

from page_support import TOKEN, Driver, browser_setup_problem, save_screenshot, wait_announced
from harness import Server

NOTICE = "document.getElementById('notice-text').textContent"
SOCKETS = "window.__sockets.length"
LONG_HOST = "living-room-desktop.home.arpa"  # resolved to loopback by browser/driver.mjs


class PageStates(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = browser_setup_problem()
        if problem:
            raise unittest.SkipTest(problem)
        cls.driver = Driver()
        cls.addClassCleanup(cls.driver.stop)

    def open(self, srv, fragment="", scheme="http", host="127.0.0.1"):
        self.driver.call("open", url="%s://%s:%d/%s" % (scheme, host, srv.port, fragment))

    def state(self, state, timeout=20000):
        """Waits for the state; returns the status line and the words on the pad."""
        status = self.driver.call("wait_state", state=state, timeout=timeout)
        return status, self.driver.call("eval", expr=NOTICE)

    def token_of(self, srv):
        return re.search(r"#k=(\S+)$", wait_announced(srv)[0]).group(1)

    def test_key_from_the_address_is_kept_and_a_new_one_replaces_it(self):
        with Server("--input", "log", "--secret", "auto") as srv:
            first = self.token_of(srv)
            self.open(srv, "#k=" + first)
            self.state("open")
            self.assertEqual(self.driver.call("url"), "http://127.0.0.1:%d/" % srv.port)  # key out of the address bar
            self.assertEqual(srv.out.count(first.encode()), len(wait_announced(srv)))
            # A reload without the fragment uses the key kept by the page.
            self.open(srv)
            self.state("open")
            port = srv.port
        # The program restarts with a new key: the old one is refused, and the page says so
        # in plain words instead of retrying for ever.
        with Server("--input", "log", "--secret", "auto", port=port) as srv:
            second = self.token_of(srv)
            status, words = self.state("refused", timeout=30000)
            self.assertIn("not valid any more", words)
            self.assertIn("scan the code the program printed", words)
            self.assertEqual(self.driver.call("eval", expr="document.body.dataset.refusal"), "key")
            # It does not keep guessing: no new attempt for a while.
            tried = self.driver.call("eval", expr=SOCKETS)
            time.sleep(2.5)
            self.assertEqual(self.driver.call("eval", expr=SOCKETS), tried)
            # The new address typed or scanned into the same tab replaces the kept key.
            self.driver.call("eval", expr="location.hash = '#k=%s'" % second)
            self.state("open")
            self.assertEqual(self.driver.call("eval", expr="localStorage.getItem('swipehost.key')"), second)
            self.assertEqual(self.driver.call("url"), "http://127.0.0.1:%d/" % srv.port)

    def test_refusals_say_why(self):
        cases = (
            (("--secret", TOKEN), "", "nokey", "needs the key the program printed"),
            (("--secret", TOKEN), "#k=wrong-key", "key", "not valid any more"),
            (("--secret", TOKEN, "--origin", "http://pad.example:81"), "#k=" + TOKEN, "origin",
             "does not take pages from this address"),
        )
        for args, fragment, kind, words in cases:
            with self.subTest(args=args, fragment=fragment):
                with Server("--input", "log", *args) as srv:
                    self.open(srv, fragment)
                    status, notice = self.state("refused")
                    self.assertIn(words, notice)
                    self.assertEqual(self.driver.call("eval", expr="document.body.dataset.refusal"), kind)
                    srv.wait_for(b"Invalid or unsupported WebSocket handshake")
                    self.assertNotIn(b"\nWS\n", srv.out)
                    if kind == "key":
                        save_screenshot(self.driver, "screenshot-refused.png")

    def test_lost_connection_shows_on_the_pad_and_a_tap_retries(self):
        srv = Server("--input", "log")
        self.open(srv)
        self.state("open")
        self.assertTrue(self.driver.call("eval", expr="document.getElementById('notice').hidden"))
        srv.stop()
        status, words = self.state("closed")
        self.assertIn("Connection lost", words)
        # The pad says it, the buttons dim, and the wait between attempts stays short.
        self.assertFalse(self.driver.call("eval", expr="document.getElementById('notice').hidden"))
        self.assertLess(float(self.driver.call(
            "eval", expr="getComputedStyle(document.querySelector('#bar button')).opacity")), 0.5)
        waits = set()
        deadline = time.monotonic() + 12
        while time.monotonic() < deadline and len(waits) < 3:
            m = re.search(r"retry in (\d+)\u00a0s", self.driver.call("eval", expr="document.getElementById('status-text').textContent"))
            if m:
                waits.add(int(m.group(1)))
            time.sleep(0.2)
        self.assertTrue(waits and max(waits) <= 3, waits)
        save_screenshot(self.driver, "screenshot-disconnected.png")
        # A tap on the pad tries at once, without waiting for the countdown.
        self.driver.call("wait", expr="/retry in 3\u00a0s/.test(document.getElementById('status-text').textContent)")
        tried = self.driver.call("eval", expr=SOCKETS)
        self.driver.call("tap", selector="#pad")
        self.assertGreater(self.driver.call("wait", expr="%s > %d && %s" % (SOCKETS, tried, SOCKETS), timeout=1500), tried)
        # It comes back by itself once the program is there again.
        with Server("--input", "log", port=srv.port):
            self.state("open", timeout=20000)

    def test_page_over_tls_uses_wss(self):
        # Asked of the page itself, not of the program's console, whose "WSS" line depends
        # on other connections.
        with Server("--input", "log", cert=True) as srv:
            self.open(srv, scheme="https")
            self.state("open")
            sock = self.driver.call("eval", expr="(() => { const s = window.__sockets.at(-1); "
                                                 "return [s.url, s.readyState, s.protocol]; })()")
            self.assertEqual(sock, ["wss://127.0.0.1:%d/" % srv.port, 1, "swipehost"])

    def test_status_fits_narrow_phones(self):
        fits = """(() => {
            const w = document.documentElement.clientWidth;
            const t = document.getElementById('status-text');
            const over = [...document.querySelectorAll('header, header *, #notice, #notice *')]
                .filter((e) => e.offsetParent && e.getBoundingClientRect().right > w + 0.5).map((e) => e.id || e.tagName);
            return {over, cut: t.scrollWidth > t.clientWidth + 1, scroll: document.documentElement.scrollWidth > w};
        })()"""
        ok = {"over": [], "cut": False, "scroll": False}
        try:
            for width in (320, 360, 390):
                self.driver.call("viewport", width=width, height=640)
                with self.subTest(width=width):
                    with Server("--input", "log", "--secret", TOKEN) as srv:
                        self.open(srv, "#k=" + TOKEN, host=LONG_HOST)
                        self.assertIn(LONG_HOST, self.state("open")[0])
                        self.assertEqual(self.driver.call("eval", expr=fits), ok)
                        self.open(srv, "#k=old", host=LONG_HOST)
                        self.state("refused")
                        self.assertEqual(self.driver.call("eval", expr=fits), ok)
                    with Server("--input", "log") as srv:
                        self.open(srv, host=LONG_HOST)
                        self.state("open")
                    self.state("closed")
                    self.assertEqual(self.driver.call("eval", expr=fits), ok)
        finally:
            self.driver.call("viewport", width=390, height=760)

    def test_screenshot_connected(self):
        with Server("--input", "log") as srv:
            self.open(srv)
            self.state("open")
            self.assertEqual(save_screenshot(self.driver, "screenshot.png"), (390 * 2, 760 * 2))


if __name__ == "__main__":
    unittest.main()
