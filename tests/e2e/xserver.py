"""A private Xvfb display for tests, and a window that records the input it gets."""
import os
import shutil
import subprocess
import time

from Xlib import X, XK, display as xdisplay


class Xvfb:
    def __init__(self, width=1280, height=800):
        if not shutil.which("Xvfb"):
            raise RuntimeError("Xvfb is not installed")
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % (width, height),
                                      "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.width, self.height = width, height

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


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
        deadline = time.monotonic() + 5
        while self.win.get_attributes().map_state != X.IsViewable and time.monotonic() < deadline:
            time.sleep(0.01)
        self.win.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        self.control = self.d.keysym_to_keycode(XK.string_to_keysym("Control_L"))

    def pointer(self):
        p = self.root.query_pointer()
        return p.root_x, p.root_y

    def pointer_when(self, expected, timeout=3.0):
        """The pointer once it stands at expected, or where it stands when time runs out:
        another client's injected motion is processed by the server in its own time."""
        deadline = time.monotonic() + timeout
        while True:
            p = self.pointer()
            if p == expected or time.monotonic() > deadline:
                return p
            time.sleep(0.005)

    def warp(self, x, y):
        self.root.warp_pointer(x, y)
        self.d.sync()

    def events(self, count, timeout=5.0):
        """The next count events as (kind, detail): ("press", 1), ("key-release", keycode), ..."""
        names = {X.ButtonPress: "press", X.ButtonRelease: "release", X.KeyPress: "key-press",
                 X.KeyRelease: "key-release"}
        got = []
        deadline = time.monotonic() + timeout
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
