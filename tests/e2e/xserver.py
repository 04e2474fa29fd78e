"""A window on a private X display (tests/support/xvfb.py) that records the input it gets."""
import time

from Xlib import X, XK, display as xdisplay

from harness import scaled, wait_until
from xvfb import Xvfb  # noqa: F401  the tests' X server


class Recorder:
    """A window over the whole screen that holds the input focus and keeps its events."""

    def __init__(self, name):
        self.d = xdisplay.Display(name)
        screen = self.d.screen()
        self.root = screen.root
        self.win = self.root.create_window(0, 0, screen.width_in_pixels, screen.height_in_pixels, 0,
                                           screen.root_depth, event_mask=X.ButtonPressMask | X.ButtonReleaseMask |
                                           X.KeyPressMask | X.KeyReleaseMask)
        self.win.map()
        self.d.sync()
        if not wait_until(lambda: self.win.get_attributes().map_state == X.IsViewable, 5):
            raise AssertionError("the recording window was not mapped")
        self.win.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        self.control = self.d.keysym_to_keycode(XK.string_to_keysym("Control_L"))

    def pointer(self):
        p = self.root.query_pointer()
        return p.root_x, p.root_y

    def pointer_when(self, expected, timeout=3.0):
        """The pointer once it stands at expected, or where it stands when time runs out:
        another client's injected motion is processed by the server in its own time."""
        wait_until(lambda: self.pointer() == expected, timeout)
        return self.pointer()

    def warp(self, x, y):
        self.root.warp_pointer(x, y)
        self.d.sync()

    def events(self, count, timeout=5.0):
        """The next count events as (kind, detail): ("press", 1), ("key-release", keycode), ..."""
        names = {X.ButtonPress: "press", X.ButtonRelease: "release", X.KeyPress: "key-press",
                 X.KeyRelease: "key-release"}
        got = []
        deadline = time.monotonic() + scaled(timeout)
        while len(got) < count and time.monotonic() < deadline:
            if self.d.pending_events():
                e = self.d.next_event()
                if e.type in names:
                    got.append((names[e.type], e.detail))
            else:
                time.sleep(0.005)
        return got

    def drain(self):
        self.d.sync()
        while self.d.pending_events():
            self.d.next_event()
