"""Commands from a WebSocket client reach a real wlroots compositor (headless sway)
through the wlr backend, which the program picks by itself in a Wayland session."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import ACK, Server, frame, recv_exact, upgraded  # noqa: E402
from wayland_session import Observed, Sway, missing  # noqa: E402

WHY_NOT = missing()
if WHY_NOT and os.environ.get("CI") == "true":
    raise SystemExit("e2e_wayland cannot run on CI: " + WHY_NOT)

BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE = 272, 273, 274, 275
KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_A, KEY_C, KEY_ENTER, KEY_F5 = 29, 42, 30, 46, 28, 63
SPARE_KEY = 240  # where the backend puts a character its keymap has on no key
SHIFT, CTRL = 1, 4  # modifier masks of the keymap


@unittest.skipIf(WHY_NOT, WHY_NOT)
class Compositor(Observed, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sway = Sway(1280, 800)
        try:
            cls.seen = cls.sway.observe()
            cls.srv = Server(env=cls.sway.client_env)
            cls.sway.wait_for_devices()
        except Exception:
            cls.sway.stop()
            raise
        cls.sock = upgraded(cls.srv.port)

    @classmethod
    def tearDownClass(cls):
        cls.sock.close()
        cls.srv.stop()
        cls.sway.stop()

    def test_the_default_choice_names_wlr(self):
        self.assertIn(b":: input: wlr (", self.srv.out)

    def test_motion_is_relative(self):
        self.place(400, 300)
        mark = self.seen.mark()
        self.send("touchmove 10,-5")
        self.seen.wait(lambda l: l == "motion 410.00 295.00", start=mark)
        mark = self.seen.mark()
        self.send("touchmove -3,7\ntouchmove 1,1")
        self.seen.wait(lambda l: l == "motion 408.00 303.00", start=mark)

    def test_buttons(self):
        self.place(640, 400)
        mark = self.seen.mark()
        self.send("down L, up L, down R, up R, down M, up M, down X, up X")
        self.assertEqual(self.events(mark, 8), [
            "button %d %d" % (b, s) for b in (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE) for s in (1, 0)])

    def test_scroll_in_notches_and_below_a_notch(self):
        self.place(640, 400)
        mark = self.seen.mark()
        for amounts in ("0,240", "0,60", "0,60", "240,0"):
            self.send("scroll " + amounts)
        # Up is negative on Wayland's vertical axis, 15 per notch; parts of a notch add
        # up to a discrete step.
        self.assertEqual(self.events(mark, 7), [
            "axis-discrete 0 -2", "axis 0 -30.00", "axis 0 -7.50", "axis-discrete 0 -1", "axis 0 -7.50",
            "axis-discrete 1 2", "axis 1 30.00"])

    def test_zoom_holds_control_around_the_wheel(self):
        self.place(640, 400)
        mark = self.seen.mark()
        self.send("zoom 120")
        self.assertEqual(self.events(mark, 6), [
            "key %d 1" % KEY_LEFTCTRL, "modifiers 4 0 0 0", "axis-discrete 0 -1", "axis 0 -15.00",
            "key %d 0" % KEY_LEFTCTRL, "modifiers 0 0 0 0"])

    def test_named_keys_and_combinations(self):
        mark = self.seen.mark()
        self.send("key ctrl+c, key F5")
        self.assertEqual(self.events(mark, 8), [
            "key %d 1" % KEY_LEFTCTRL, "modifiers %d 0 0 0" % CTRL, "key %d 1" % KEY_C, "key %d 0" % KEY_C,
            "key %d 0" % KEY_LEFTCTRL, "modifiers 0 0 0 0", "key %d 1" % KEY_F5, "key %d 0" % KEY_F5])

    def test_text_arrives_as_typed_characters(self):
        mark = self.seen.mark()
        self.send("text aA%E2%82%AC%C3%A9%E2%82%AC%0A")  # a, A, euro, e acute, euro, line feed
        self.assertEqual(self.events(mark, 5, kinds=("char",)), ["char a", "char A", "char €", "char é", "char €"])
        self.assertEqual(self.events(mark, 14, kinds=("key", "modifiers"))[:8], [
            "key %d 1" % KEY_A, "key %d 0" % KEY_A,
            "key %d 1" % KEY_LEFTSHIFT, "modifiers %d 0 0 0" % SHIFT, "key %d 1" % KEY_A, "key %d 0" % KEY_A,
            "key %d 0" % KEY_LEFTSHIFT, "modifiers 0 0 0 0"])
        self.seen.wait(lambda l: l == "key %d 0" % KEY_ENTER, start=mark)
        # The characters beyond the keymap came on the spare key, each after a keymap
        # that carries it; the repeated euro sign needed a keymap of its own again.
        lines = self.seen.since(mark, ("keymap", "char"))
        self.assertEqual([l.split()[0] for l in lines], ["char", "char", "keymap", "char", "keymap", "char",
                                                          "keymap", "char"])

@unittest.skipIf(WHY_NOT, WHY_NOT)
class CompositorGone(unittest.TestCase):
    def test_is_reported_once_and_the_program_keeps_serving(self):
        sway = Sway(640, 480)
        try:
            sway.observe()
            with Server("--input", "wlr", env=sway.client_env) as srv:
                sway.wait_for_devices()
                sock = upgraded(srv.port)
                sway.proc.terminate()
                sway.proc.wait(10)
                srv.wait_for(b"!! input: the Wayland compositor ended the connection")
                for _ in range(2):
                    sock.sendall(frame("touchmove 5,5, down L, up L"))
                    self.assertEqual(recv_exact(sock, 6), ACK)
                sock.close()
                self.assertEqual(srv.out.count(b"!! input:"), 1, srv.out)
        finally:
            sway.stop()


if __name__ == "__main__":
    unittest.main()
