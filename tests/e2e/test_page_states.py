"""The touchpad page in Chromium: pairing, connection states, TLS and screenshots."""
import unittest

from page_support import TOKEN, Driver, browser_setup_problem, wait_announced
from harness import Server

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
