"""The touchpad page in WebKit, the engine of Safari, through WebKitGTK's WebDriver: it
connects, clicks, types and learns why the program refuses it. WebKitGTK has no touch
events, so the page's pointer-event path carries the gestures here. The program runs
with --input log."""
import json
import os
import re
import shutil
import subprocess
import time
import unittest
import urllib.error
import urllib.request

from page_support import TOKEN, Xvfb
import harness
from harness import Server

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class WebKit:
    """One MiniBrowser window driven over the W3C WebDriver protocol."""

    def __init__(self, display):
        lease = harness.PortLease()
        self.port = lease.port
        lease.release()  # the driver binds the port itself
        self.proc = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=dict(os.environ, DISPLAY=display),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                self.request("GET", "/status")
                break
            except OSError:
                if time.monotonic() > deadline:
                    self.proc.kill()
                    raise
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"browserName": "MiniBrowser", "webkitgtk:browserOptions": {
            "binary": MINIBROWSER, "args": ["--automation"]}}}}
        self.session = "/session/" + self.request("POST", "/session", caps)["sessionId"]
        self.call("POST", "/window/rect", {"width": 390, "height": 760})

    def request(self, method, path, body=None):
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as f:
                return json.loads(f.read())["value"]
        except urllib.error.HTTPError as e:
            raise AssertionError("WebDriver %s %s: %s" % (method, path, e.read().decode(errors="replace")[:2000]))

    def call(self, method, path, body=None):
        return self.request(method, self.session + path, body)

    def js(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def wait(self, expr, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            value = self.js("return " + expr)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("never true in WebKit: %s" % expr)
            time.sleep(0.05)

    def open(self, url):
        self.call("POST", "/url", {"url": url})

    def element(self, selector):
        return self.call("POST", "/element", {"using": "css selector", "value": selector})[ELEMENT]

    def tap(self, selector):
        """A press and release of the primary pointer in the middle of the element."""
        box = self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect(); "
                      "return [r.left + r.width / 2, r.top + r.height / 2];", selector)
        self.call("POST", "/actions", {"actions": [{"type": "pointer", "id": "finger", "parameters": {
            "pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "x": int(box[0]), "y": int(box[1]), "origin": "viewport"},
                {"type": "pointerDown", "button": 0}, {"type": "pause", "duration": 60},
                {"type": "pointerUp", "button": 0}]}]})
        self.call("DELETE", "/actions")

    def type(self, selector, text):
        self.call("POST", "/element/%s/value" % self.element(selector), {"text": text})

    def stop(self):
        try:
            self.call("DELETE", "")
        except (AssertionError, OSError):
            pass
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def webkit_problem():
    for tool in ("WebKitWebDriver", "Xvfb"):
        if not shutil.which(tool):
            return "%s is not installed" % tool
    if not os.path.exists(MINIBROWSER):
        return "WebKitGTK's MiniBrowser is not installed"
    return None


class PageInWebKit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = webkit_problem()
        if problem:
            raise unittest.SkipTest(problem)
        cls.x = Xvfb()
        cls.addClassCleanup(cls.x.stop)
        cls.browser = WebKit(cls.x.display)
        cls.addClassCleanup(cls.browser.stop)

    def test_connects_clicks_and_types(self):
        with Server("--input", "log") as srv:
            self.browser.open("http://127.0.0.1:%d/" % srv.port)
            self.browser.wait("document.body.dataset.state === 'open'")
            before = len(srv.out)
            self.browser.tap("#pad")
            srv.wait_for(b"input: mouse flags 0x0004", start=before)
            self.assertEqual(re.findall(rb"input: mouse flags (0x\w+)", srv.out[before:]), [b"0x0002", b"0x0004"])
            # The keyboard panel: typed text, Enter, and a key button.
            self.browser.tap("#keyboard")
            self.browser.wait("document.activeElement.id === 'typing'")
            before = len(srv.out)
            self.browser.type("#typing", "h\u00e9 ok\ue007")  # \ue007 is WebDriver's Enter
            srv.wait_for(b"input: key Enter down", start=before)
            self.browser.tap('button[data-key="Escape"]')
            srv.wait_for(b"input: key Escape down", start=before)
            log = srv.out[before:].decode("utf-8", errors="replace")
            self.assertEqual("".join(chr(int(c, 16)) for c in re.findall(r"input: text U\+([0-9A-F]+)", log)), "h\u00e9 ok")
            self.assertEqual(re.findall(r"input: key (\w+) down", log), ["Enter", "Escape"])

    def test_refusal_is_recognised_and_a_new_key_is_taken(self):
        with Server("--input", "log", "--secret", TOKEN) as srv:
            self.browser.open("http://127.0.0.1:%d/#k=wrong" % srv.port)
            self.browser.wait("document.body.dataset.state === 'refused'")
            self.assertEqual(self.browser.js("return document.body.dataset.refusal"), "key")
            self.assertIn("not valid any more", self.browser.js("return document.getElementById('notice-text').textContent"))
            self.browser.js("location.hash = arguments[0]", "#k=" + TOKEN)
            self.browser.wait("document.body.dataset.state === 'open'")


if __name__ == "__main__":
    unittest.main()
