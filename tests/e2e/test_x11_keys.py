"""Keys and text from a WebSocket client reach a real X desktop, and nothing a phone
pressed stays down once its connection or the program is gone."""
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(__file__))
from harness import ACK, Batches, Server, frame, recv_exact, upgraded  # noqa: E402

try:
    from Xlib import X, XK, display as xdisplay
    from Xlib.ext import xtest
    from Xlib.protocol import event as xevent
    from xserver import Xvfb  # noqa: E402
except ImportError:  # python3-xlib missing
    Xvfb = None


def keysym_text(sym):
    """The character an X client gets for a keysym (Latin-1 and Unicode keysyms), or the
    keysym's name."""
    if 0x20 <= sym <= 0x7E or 0xA0 <= sym <= 0xFF:
        return chr(sym)
    if sym & 0xFF000000 == 0x01000000:
        return chr(sym & 0xFFFFFF)
    return KEYSYM_NAMES.get(sym, "0x%x" % sym)


if Xvfb:
    XK.load_keysym_group("xkb")
KEYSYM_NAMES = {getattr(XK, n): n[3:] for n in dir(XK) if n.startswith("XK_")} if Xvfb else {}
MODIFIERS = {"Shift_L", "Shift_R", "ISO_Level3_Shift"}


class KeyWatcher:
    """A window over the screen with the input focus. A thread of its own handles its
    events as they come, as a real client does: a keycode is looked up when its event is
    handled, after the keymap changes announced before it."""

    def __init__(self, name):
        self.d = xdisplay.Display(name)
        screen = self.d.screen()
        self.root = screen.root
        self.win = self.root.create_window(0, 0, screen.width_in_pixels, screen.height_in_pixels, 0,
                                           screen.root_depth, event_mask=X.KeyPressMask | X.KeyReleaseMask)
        self.win.map()
        self.d.sync()
        deadline = time.monotonic() + 5
        while self.win.get_attributes().map_state != X.IsViewable and time.monotonic() < deadline:
            time.sleep(0.01)
        self.win.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        self.first = self.d.display.info.min_keycode
        self.count = self.d.display.info.max_keycode - self.first + 1
        self.seen = []
        self.states = []  # the modifier state of every key event, in order
        self.cond = threading.Condition()
        self.running = True
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        while self.running:
            e = self.d.next_event()
            if e.type == X.MappingNotify:
                self.d.refresh_keyboard_mapping(e)
                continue
            if e.type not in (X.KeyPress, X.KeyRelease):
                continue
            index = (1 if e.state & X.ShiftMask else 0) + (4 if e.state & X.Mod5Mask else 0)
            sym = self.d.keycode_to_keysym(e.detail, index) or self.d.keycode_to_keysym(e.detail, 0)
            with self.cond:
                self.seen.append(("down" if e.type == X.KeyPress else "up", keysym_text(sym),
                                  bool(e.state & X.ControlMask)))
                self.states.append(e.state)
                self.cond.notify_all()

    def take(self, count, timeout=5.0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.seen) < count and time.monotonic() < deadline:
                self.cond.wait(0.05)
            got, self.seen = self.seen[:count], self.seen[count:]
            return got

    def typed(self, count):
        """The characters of the next count key presses (their releases are taken too)."""
        got = ""
        while len(got) < count:
            events = self.take(1)
            if not events:
                break
            kind, text, _ = events[0]
            if kind == "down" and text not in MODIFIERS:
                got += text
        self.take(1)  # the last release
        return got

    def stop(self):
        self.running = False
        # Wakes the pump out of next_event: a client message always reaches its window.
        wake = xevent.ClientMessage(window=self.win, client_type=self.d.intern_atom("WAKE"), data=(8, bytes(20)))
        self.win.send_event(wake)
        self.d.flush()
        self.thread.join(2)


def query(name):
    """A fresh connection's view: (pointer button mask, keycodes down, core keymap)."""
    d = xdisplay.Display(name)
    try:
        mask = d.screen().root.query_pointer().mask
        down = {i * 8 + b for i, byte in enumerate(d.query_keymap()) for b in range(8) if byte >> b & 1}
        first = d.display.info.min_keycode
        keymap = d.get_keyboard_mapping(first, d.display.info.max_keycode - first + 1)
        return mask, down, [tuple(row) for row in keymap]
    finally:
        d.close()


def until(check, timeout=3.0):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.02)


BUTTONS = X.Button1Mask | X.Button2Mask | X.Button3Mask if Xvfb else 0


@unittest.skipUnless(Xvfb and shutil.which("Xvfb"), "needs Xvfb and python3-xlib")
class Keyboard(Batches, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb(1024, 768)
        cls.watch = KeyWatcher(cls.x.name)
        cls.keymap_before = query(cls.x.name)[2]
        cls.srv = Server("--input", "x11", env={"DISPLAY": cls.x.name})
        cls.sock = upgraded(cls.srv.port)

    @classmethod
    def tearDownClass(cls):
        cls.sock.close()
        cls.srv.stop()
        cls.watch.stop()
        cls.x.stop()

    def test_shortcut_and_named_keys(self):
        self.send("key ctrl+c, key Enter")
        self.assertEqual(self.watch.take(6), [
            ("down", "Control_L", False), ("down", "c", True), ("up", "c", True), ("up", "Control_L", True),
            ("down", "Return", False), ("up", "Return", False)])
        # Alt held across messages while Tab is pressed twice.
        self.send("keydown alt")
        self.send("key Tab")
        self.send("key Tab, keyup alt")
        self.assertEqual([(k, t) for k, t, _ in self.watch.take(6)], [
            ("down", "Alt_L"), ("down", "Tab"), ("up", "Tab"), ("down", "Tab"), ("up", "Tab"), ("up", "Alt_L")])

    def test_text_in_any_script_comes_out_as_sent_and_the_keymap_is_given_back(self):
        text = "aZ~ é ж → \U0001F600"
        self.send("text " + quote(text + "\n", safe=""))
        self.assertEqual(self.watch.typed(len(text)), text)
        self.assertEqual(self.watch.take(2), [("down", "Return", False), ("up", "Return", False)])
        # More characters the keymap lacks than there are keycodes to borrow, twice over.
        many = "".join(chr(0x3B1 + i) for i in range(20))
        self.send("text " + quote(many + many, safe=""))
        self.assertEqual(self.watch.typed(40), many + many)
        self.assertEqual(until(lambda: query(self.x.name)[2] == self.keymap_before), True)

    def test_a_character_on_the_altgr_level_is_typed_with_altgr(self):
        # A connection of its own: the watcher's belongs to its thread.
        d = xdisplay.Display(self.x.name)
        self.addCleanup(d.close)
        before = query(self.x.name)[2]
        first = self.watch.first
        # An AltGr key on the lowest empty keycode, bound to Mod5, and a euro sign on the
        # third level of the q key, as many European layouts have them.
        spare = next(first + i for i, row in enumerate(before) if not any(row))
        q = d.keysym_to_keycode(ord("q"))
        width = len(before[0])
        row = list(before[q - first]) + [0] * max(0, 6 - width)
        row[4:6] = [0x10020AC, 0x10020AC]
        modifiers = d.get_modifier_mapping()
        try:
            d.change_keyboard_mapping(spare, [[0xfe03] * width])
            d.change_keyboard_mapping(q, [row[:max(width, 6)]])
            mods = [list(m) for m in modifiers]
            mods[X.Mod5MapIndex] = [c for c in mods[X.Mod5MapIndex] if c] + [spare]
            d.set_modifier_mapping(mods)
            d.sync()
            time.sleep(0.2)
            done = len(self.watch.states)
            self.send("text %E2%82%AC")
            self.assertEqual(self.watch.typed(1), "\u20ac")
            self.assertEqual(self.watch.take(1), [("up", "ISO_Level3_Shift", False)])
            self.assertTrue(self.watch.states[done + 1] & X.Mod5Mask, self.watch.states[done:])
        finally:
            d.set_modifier_mapping([list(m) for m in modifiers])
            d.change_keyboard_mapping(q, [before[q - first]])
            d.change_keyboard_mapping(spare, [before[spare - first]])
            d.sync()


class Xev:
    """xev, a client nobody here wrote, with the input focus: what Xlib itself makes of
    each key press (XLookupString's keysym and text)."""

    def __init__(self, name):
        self.d = xdisplay.Display(name)
        self.proc = subprocess.Popen(["xev", "-display", name, "-geometry", "600x400+0+0", "-event", "keyboard"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.win = until(self._find, timeout=10)
        if not self.win:
            self.stop()
            raise AssertionError("xev did not open its window")
        until(lambda: self.win.get_attributes().map_state == X.IsViewable)
        self.win.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        self.blocks = []
        self.mapping_notes = 0
        self.cond = threading.Condition()
        threading.Thread(target=self._pump, daemon=True).start()
        try:
            self._wait_until_keymap_watched()
        except BaseException:
            self.stop()
            raise

    def _wait_until_keymap_watched(self):
        """Xlib reads a client's keymap only when the client handles its first key event,
        and asks to hear of keymap changes only after that read: a keycode borrowed in
        between keeps its old, empty meaning for xev for good. A Shift press has xev read
        the keymap; an empty keycode rewritten as it is, until xev reports the change,
        shows that changes reach it."""
        first = self.d.display.info.min_keycode
        rows = self.d.get_keyboard_mapping(first, self.d.display.info.max_keycode - first + 1)
        empty = next(first + i for i, row in enumerate(rows) if not any(row))
        shift = self.d.keysym_to_keycode(XK.XK_Shift_L)
        xtest.fake_input(self.d, X.KeyPress, shift)
        xtest.fake_input(self.d, X.KeyRelease, shift)
        self.d.sync()
        if len(self.presses(1)) != 1:
            raise AssertionError("xev did not report a key press")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            self.d.change_keyboard_mapping(empty, [rows[empty - first]])
            self.d.sync()
            with self.cond:
                if self.cond.wait_for(lambda: self.mapping_notes, 0.2):
                    self.blocks, self.mapping_notes = [], 0
                    return
        raise AssertionError("xev did not report a keymap change")

    def _find(self):
        for w in self.d.screen().root.query_tree().children:
            for c in [w] + list(w.query_tree().children):
                if c.get_wm_name() == "Event Tester":
                    return c
        return None

    def _pump(self):
        block = []
        for line in self.proc.stdout:
            if line.strip():
                block.append(line)
                continue
            with self.cond:
                if block and block[0].startswith("KeyPress"):
                    self.blocks.append("".join(block))
                    self.cond.notify_all()
                elif block and block[0].startswith("MappingNotify"):
                    self.mapping_notes += 1
                    self.cond.notify_all()
            block = []

    def presses(self, count, timeout=5.0):
        """(keysym name, text) of the next count key presses."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.blocks) < count and time.monotonic() < deadline:
                self.cond.wait(0.05)
            got, self.blocks = self.blocks[:count], self.blocks[count:]
        out = []
        for b in got:
            sym = re.search(r"keysym 0x\w+, (\w+)\)", b).group(1)
            text = re.search(r'XLookupString gives \d+ bytes: (?:\([0-9a-f ]*\) )?"(.*)"', b)
            out.append((sym, text.group(1) if text else ""))
        return out

    def stop(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()
        self.d.close()


@unittest.skipUnless(Xvfb and shutil.which("Xvfb") and shutil.which("xev"), "needs Xvfb, xev and python3-xlib")
class CapsLock(unittest.TestCase):
    def test_letters_keep_their_case_and_caps_lock_stays_on(self):
        x = Xvfb(1024, 768)
        self.addCleanup(x.stop)
        xev = Xev(x.name)
        self.addCleanup(xev.stop)
        srv = Server("--input", "x11", env={"DISPLAY": x.name})
        self.addCleanup(srv.stop)
        s = upgraded(srv.port)
        self.addCleanup(s.close)
        for m in ["key CapsLock", "text aB%D0%B6", "key a"]:
            s.sendall(frame(m))
            self.assertEqual(recv_exact(s, 6), ACK)
        got = xev.presses(6)
        self.assertEqual([t for _, t in got if _ not in MODIFIERS and _ != "Caps_Lock"], ["a", "B", "\u0436", "A"],
                         got)


def raw_client(port, script):
    """A separate process that upgrades, sends the frames of script, then waits to be killed."""
    code = ("import socket,sys,time\n"
            "sys.path.insert(0, %r)\n"
            "from harness import upgraded, frame, recv_exact\n"
            "s = upgraded(%d)\n"
            "%s\n"
            "print('sent', flush=True)\n"
            "time.sleep(60)\n") % (os.path.dirname(os.path.abspath(__file__)), port, script)
    p = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE)
    assert p.stdout.readline().strip() == b"sent"
    return p


@unittest.skipUnless(Xvfb and shutil.which("Xvfb"), "needs Xvfb and python3-xlib")
class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb(1024, 768)
        # The server resets when its last client leaves; this one stays.
        cls.keep = xdisplay.Display(cls.x.name)
        cls.keymap_before = query(cls.x.name)[2]

    @classmethod
    def tearDownClass(cls):
        cls.keep.close()
        cls.x.stop()

    def setUp(self):
        self.srv = Server("--input", "x11", env={"DISPLAY": self.x.name})

    def tearDown(self):
        self.srv.stop()

    def held(self):
        mask, down, _ = query(self.x.name)
        return mask & BUTTONS, down

    def press_and_check(self, sock):
        sock.sendall(frame("down L, keydown shift"))
        self.assertEqual(recv_exact(sock, 6), ACK)
        mask, down = self.held()
        self.assertEqual(mask, X.Button1Mask)
        self.assertEqual(len(down), 1)

    def test_an_open_connection_keeps_its_button_down_and_a_dropped_one_releases_it(self):
        s = upgraded(self.srv.port)
        self.press_and_check(s)
        time.sleep(0.3)
        self.assertEqual(self.held()[0], X.Button1Mask)
        s.close()
        self.assertEqual(until(lambda: self.held() == (0, set())), True, self.held())

    def test_a_peer_killed_in_the_middle_of_a_message(self):
        p = raw_client(self.srv.port, "s.sendall(frame('down L, keydown shift')); recv_exact(s, 6)\n"
                                      "s.sendall(frame('touchmove 1,1, up L')[:9])")
        try:
            self.assertEqual(until(lambda: self.held()[0] == X.Button1Mask), True)
            self.assertEqual(len(self.held()[1]), 1)
        finally:
            p.kill()
            p.wait()
        self.assertEqual(until(lambda: self.held() == (0, set())), True)

    def test_the_program_stopped_while_a_button_is_held(self):
        s = upgraded(self.srv.port)
        self.press_and_check(s)
        # A character on a borrowed keycode, whose mapping is still lent when the stop comes.
        s.sendall(frame("text %CE%B1"))
        self.assertEqual(recv_exact(s, 6), ACK)
        self.assertNotEqual(query(self.x.name)[2], self.keymap_before)
        self.assertEqual(self.srv.stop(), 0)
        mask, down, keymap = query(self.x.name)
        self.assertEqual((mask & BUTTONS, down), (0, set()))
        self.assertEqual(keymap, self.keymap_before)
        s.close()


if __name__ == "__main__":
    unittest.main()
