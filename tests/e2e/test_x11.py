"""Commands from a WebSocket client reach a real X desktop."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Batches, Server, upgraded  # noqa: E402

try:
    from xserver import Recorder, Xvfb  # noqa: E402
except ImportError:  # python3-xlib missing
    Xvfb = None


class Desktop(Batches, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if Xvfb is None:
            raise unittest.SkipTest("needs python3-xlib (scripts/install-deps.sh --test installs it)")
        cls.x = Xvfb(1280, 800)
        cls.addClassCleanup(cls.x.stop)
        cls.rec = Recorder(cls.x.name)
        cls.srv = Server("--input", "x11", env={"DISPLAY": cls.x.name})
        cls.sock = upgraded(cls.srv.port)

    @classmethod
    def tearDownClass(cls):
        cls.sock.close()
        cls.srv.stop()

    def test_relative_motion(self):
        self.rec.warp(100, 100)
        self.send("touchmove 10,-5")
        self.assertEqual(self.rec.pointer_when((110, 95)), (110, 95))

    def test_push_past_the_left_edge_lands_on_the_right_edge(self):
        self.rec.warp(20, 300)
        self.send("touchmove -150,0")
        self.assertEqual(self.rec.pointer_when((1279, 300)), (1279, 300))

    def test_buttons_scroll_and_zoom_reach_the_window(self):
        self.rec.warp(640, 400)
        self.rec.drain()
        self.send("down L, up L")
        self.assertEqual(self.rec.events(2), [("press", 1), ("release", 1)])
        self.send("scroll 0,240")
        self.assertEqual(self.rec.events(4), [("press", 4), ("release", 4)] * 2)
        self.send("zoom 120")
        ctrl = self.rec.control
        self.assertEqual(self.rec.events(4), [("key-press", ctrl), ("press", 4), ("release", 4),
                                              ("key-release", ctrl)])


if __name__ == "__main__":
    unittest.main()
