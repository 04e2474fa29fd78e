"""Commands from a WebSocket client reach a GNOME desktop (mutter headless) through the
RemoteDesktop portal, with the user's approval given in the portal's own dialog."""
import os
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import ACK, BIN, Server, frame, recv_exact, upgraded  # noqa: E402
import portal_session  # noqa: E402
import wayland_session  # noqa: E402

WHY_NOT = portal_session.missing()
if WHY_NOT and os.environ.get("CI") == "true":
    raise SystemExit("e2e_portal cannot run on CI: " + WHY_NOT)

BTN_LEFT, BTN_RIGHT = 272, 273
KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_A, KEY_B, KEY_C = 29, 42, 30, 48, 46


@unittest.skipIf(WHY_NOT, WHY_NOT)
class GnomeDesktop(wayland_session.Observed, unittest.TestCase):
    event_kinds = wayland_session.Observed.event_kinds + ("char",)

    @classmethod
    def setUpClass(cls):
        cls.gnome = portal_session.GnomeStack(1280, 800)
        try:
            cls.seen = cls.gnome.observe()
            # No --input: in this Wayland session wlr finds no virtual pointer protocol
            # (mutter has none), so the default choice goes on to the portal.
            cls.srv = Server(env=cls.gnome.client_env(), wait=False)
            cls.gnome.approve()
            cls.srv.wait_for(b":: waiting for client connection...", timeout=30)
        except Exception:
            cls.gnome.stop()
            raise
        cls.sock = upgraded(cls.srv.port)

    @classmethod
    def tearDownClass(cls):
        cls.sock.close()
        cls.srv.stop()
        cls.gnome.stop()

    def test_the_portal_was_chosen_after_approval(self):
        self.assertIn(b":: input: portal (", self.srv.out)
        self.assertNotIn(b"nothing injects", self.srv.out)

    def test_motion_and_buttons(self):
        self.place(400, 300)
        mark = self.seen.mark()
        self.send("touchmove 10,-5")
        self.seen.wait(lambda l: l == "motion 410.00 295.00", start=mark)
        mark = self.seen.mark()
        self.send("down L, up L, down R, up R")
        self.assertEqual(self.events(mark, 4), ["button %d 1" % BTN_LEFT, "button %d 0" % BTN_LEFT,
                                                "button %d 1" % BTN_RIGHT, "button %d 0" % BTN_RIGHT])

    def test_scroll_in_steps_and_smoothly(self):
        self.place(640, 400)
        mark = self.seen.mark()
        self.send("scroll 0,120")
        self.send("scroll 0,-60")
        self.assertEqual(self.events(mark, 3), ["axis-discrete 0 -1", "axis 0 -10.00", "axis 0 5.00"])

    def test_zoom_and_keys_in_order(self):
        self.place(640, 400)
        mark = self.seen.mark()
        self.send("zoom 120")
        self.send("key ctrl+c")
        self.assertEqual(self.events(mark, 12), [
            "key %d 1" % KEY_LEFTCTRL, "modifiers 4 0 0 0", "axis-discrete 0 -1", "axis 0 -10.00",
            "key %d 0" % KEY_LEFTCTRL, "modifiers 0 0 0 0",
            "key %d 1" % KEY_LEFTCTRL, "modifiers 4 0 0 0", "key %d 1" % KEY_C, "key %d 0" % KEY_C,
            "key %d 0" % KEY_LEFTCTRL, "modifiers 0 0 0 0"])

    def test_text_of_the_layout(self):
        mark = self.seen.mark()
        self.send("text aAb")
        self.assertEqual(self.events(mark, 3, kinds=("char",)), ["char a", "char A", "char b"])

    def test_wlr_asked_for_by_name_in_a_compositor_without_it_exits_2(self):
        env = dict(os.environ, **self.gnome.client_env())
        r = subprocess.run([BIN, "--input", "wlr", "--port", "1"], env=env, capture_output=True, timeout=20,
                           stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 2, r.stdout)
        self.assertIn(b"!! input: cannot inject into the Wayland compositor's virtual pointer and keyboard (the "
                      b"compositor offers no virtual pointer", r.stdout)

    def test_a_lost_session_is_reported_and_started_again(self):
        pid = self.gnome.pid_of("org.freedesktop.portal.Desktop")
        self.assertTrue(pid)
        before = len(self.srv.out)
        os.kill(pid, 15)
        self.srv.wait_for(b"!! input: the portal left the session bus", start=before)
        # The next command starts a new session; the desktop asks again. The pointer
        # comes back to the window from under the closed dialog with a move.
        self.sock.sendall(frame("touchmove 1,1"))
        approver = threading.Thread(target=self.gnome.approve)
        approver.start()
        approver.join()
        self.assertEqual(recv_exact(self.sock, 6), ACK)
        self.srv.wait_for(b":: input: portal: a new remote desktop session", start=before)
        self.place(500, 500)
        mark = self.seen.mark()
        self.send("down L, up L")
        self.assertEqual(self.events(mark, 2, kinds=("button",)), ["button %d 1" % BTN_LEFT,
                                                                   "button %d 0" % BTN_LEFT])
        self.assertEqual(self.srv.out[before:].count(b"!! input:"), 1, self.srv.out[before:])

    def test_approval_is_kept_where_the_portal_can(self):
        if self.gnome.portal_version() < 2:
            # Debian 12's portal has no restore tokens; the program says so once.
            self.assertIn(b":: input: this portal keeps no approval between starts", self.srv.out)
            return
        token = os.path.join(self.gnome.env["XDG_CONFIG_HOME"], "swipehost", "portal-restore-token")
        self.assertTrue(os.path.exists(token))
        with Server("--input", "portal", env=self.gnome.client_env(), wait=False) as second:
            second.wait_for(b":: waiting for client connection...", timeout=15)  # no dialog this time


if __name__ == "__main__":
    unittest.main()
