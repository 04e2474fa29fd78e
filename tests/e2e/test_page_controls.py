"""The touchpad page in Chromium: the settings sheet and the keyboard panel, checked by
what the page sends and by what the program (with --input log) did with it."""
import re
import unittest
from urllib.parse import unquote

from page_support import (Driver, browser_setup_problem, clear_sent, save_screenshot, sent, use_settings,
                          wait_sent)
from harness import Server

# One gesture made of synthetic touch events inside the page, with real time between the
# steps: fingers fingers, 40 px apart, moved by dx, dy in steps steps of step_ms each. Each
# event carries the time of an even pace (step_ms apart) whatever a loaded machine's timers
# do, so the speeds the page's acceleration sees, and the sums it sends, are the same on
# every run.
GESTURE = """(async ([fingers, dx, dy, steps, stepMs]) => {
  const pad = document.getElementById('pad');
  const r = pad.getBoundingClientRect();
  const x0 = r.left + r.width / 2 - 20 * (fingers - 1), y0 = r.top + r.height / 2;
  const at = (i) => [...Array(fingers).keys()].map((f) => new Touch({identifier: 70 + f, target: pad,
      clientX: x0 + 40 * f + dx * i / steps, clientY: y0 + dy * i / steps}));
  const t0 = performance.now();
  const fire = (type, touches, changed, i) => {
    const e = new TouchEvent(type, {touches, changedTouches: changed, cancelable: true, bubbles: true});
    Object.defineProperty(e, 'timeStamp', {value: t0 + i * stepMs});
    pad.dispatchEvent(e);
  };
  const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
  fire('touchstart', at(0), at(0), 0);
  for (let i = 1; i <= steps; i++) { await sleep(stepMs); fire('touchmove', at(i), at(i), i); }
  fire('touchend', [], at(steps), steps);
  await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
  return true;
})"""


def totals(messages, word):
    """The sums of the pairs sent with the command word."""
    x = y = 0
    for m in messages:
        for a, b in re.findall(word + r" (-?\d+),(-?\d+)", m):
            x, y = x + int(a), y + int(b)
    return x, y


def program_typed(out):
    """What the desktop got from the key and text operations the program logged: text
    as typed, Backspace taking back the last character, other keys as <Name>."""
    got = []
    for line in out.decode("utf-8", errors="replace").splitlines():
        # A "^" may come first: the mark between messages of one receive.
        m = re.search(r"input: text U\+([0-9A-F]+)", line)
        if m:
            got.append(chr(int(m.group(1), 16)))
            continue
        m = re.search(r"input: key (\S+) down", line)
        if m and m.group(1) == "Backspace":
            if got:
                got.pop()
        elif m:
            got.append("<%s>" % m.group(1))
    return "".join(got)


class Controls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = browser_setup_problem()
        if problem:
            raise unittest.SkipTest(problem)
        cls.srv = Server("--input", "log")
        cls.addClassCleanup(lambda: cls.srv.stop())
        cls.driver = Driver()
        cls.addClassCleanup(cls.driver.stop)
        cls.driver.call("open", url="http://127.0.0.1:%d/" % cls.srv.port)

    def setUp(self):
        self.driver.call("wait_state", state="open")

    def tap(self, selector):
        self.driver.call("tap", selector=selector)

    def gesture(self, fingers, dx, dy, steps, step_ms):
        clear_sent(self.driver)
        self.driver.call("eval", expr="(%s)([%d, %f, %f, %d, %d])" % (GESTURE, fingers, dx, dy, steps, step_ms))
        self.driver.call("frames", n=3)
        return sent(self.driver)

    # ---- settings -----------------------------------------------------------------------

    def test_settings_change_what_is_sent_and_survive_a_reload(self):
        use_settings(self.driver)
        self.driver.call("wait_state", state="open")
        self.assertEqual(self.driver.call("eval", expr="document.getElementById('speed').textContent"), "Speed 2×")
        self.tap("#speed")
        self.driver.call("wait", expr="!document.getElementById('sheet').hidden")
        self.tap('[data-toggle="accel"]')
        self.tap('[data-step="speed"][data-by="-1"]')  # 1.5×
        self.tap('[data-step="speed"][data-by="-1"]')  # 1×
        self.tap('[data-choice="natural"][data-value="false"]')
        self.tap('[data-step="scrollSpeed"][data-by="1"]')  # 1.5×
        self.tap('[data-step="scrollSpeed"][data-by="1"]')  # 2×
        self.tap('[data-toggle="tapToClick"]')
        self.tap('[data-toggle="leftHanded"]')
        self.tap("#sheet-done")
        # A live round trip from the program's answers.
        self.gesture(1, 30, 0, 3, 16)
        self.assertRegex(self.driver.call("wait", expr="/ms$/.test(document.getElementById('rtt').textContent) && "
                                                        "document.getElementById('rtt').textContent"), r"^\d+(\.\d)? ms$")
        self.tap("#speed")
        save_screenshot(self.driver, "screenshot-settings.png")
        self.tap("#sheet-done")
        for round in ("changed", "reloaded"):
            with self.subTest(round=round):
                if round == "reloaded":
                    self.driver.call("reload")
                    self.driver.call("wait_state", state="open")
                self.assertEqual(self.driver.call("eval", expr="document.getElementById('speed').textContent"), "Speed 1×")
                self.assertEqual(totals(self.gesture(1, 50, 0, 5, 16), "touchmove"), (50, 0))
                # Traditional scrolling at twice the speed: fingers down scroll down.
                natural_down = 60 * 3  # wheel units of a 60 px two-finger move at the default speed
                self.assertEqual(totals(self.gesture(2, 0, 60, 6, 16), "scroll"), (0, -2 * natural_down))
                # No tap-to-click: a tap sends nothing.
                clear_sent(self.driver)
                self.tap("#pad")
                self.driver.call("frames", n=5)
                self.assertEqual(sent(self.driver), [])
                boxes = {b: self.driver.call("box", selector='#bar button[data-button="%s"]' % b) for b in "LR"}
                self.assertGreater(boxes["L"]["x"], boxes["R"]["x"])  # left-handed: the bar mirrored
        use_settings(self.driver)
        self.driver.call("wait_state", state="open")
        self.assertEqual(totals(self.gesture(2, 0, 60, 6, 16), "scroll"), (0, 60 * 3))
        clear_sent(self.driver)
        self.tap("#pad")
        self.assertEqual(wait_sent(self.driver, "s.includes('up L')"), ["down L, up L"])

    def test_acceleration_makes_slow_moves_precise_and_flicks_far(self):
        use_settings(self.driver, speed=2)
        self.driver.call("wait_state", state="open")
        slow = totals(self.gesture(1, 60, 0, 60, 25), "touchmove")[0]    # 40 px/s
        fast = totals(self.gesture(1, 60, 0, 3, 16), "touchmove")[0]     # about 1.2 px/ms
        self.assertLess(slow, 60 * 2 * 0.7)
        self.assertGreater(fast, 60 * 2 * 1.5)
        use_settings(self.driver, speed=2, accel=False)
        self.driver.call("wait_state", state="open")
        self.assertEqual(totals(self.gesture(1, 60, 0, 60, 25), "touchmove")[0], 120)
        self.assertEqual(totals(self.gesture(1, 60, 0, 3, 16), "touchmove")[0], 120)

    def test_controls_are_big_enough_for_thumbs(self):
        self.tap("#speed")
        self.tap("#keyboard")
        for toggle in ("#fn", "#media"):
            self.tap(toggle)
        small = self.driver.call("eval", expr="""[...document.querySelectorAll('button')]
            .filter((b) => b.offsetParent)
            .map((b) => [b.id || b.dataset.key || b.dataset.mod || b.textContent, b.getBoundingClientRect()])
            .filter(([, r]) => r.width < 44 || r.height < 44).map(([n]) => n)""")
        self.assertEqual(small, [])
        self.assertGreater(self.driver.call("eval", expr="document.querySelectorAll('#keys button').length"), 30)
        for toggle in ("#fn", "#media", "#keyboard", "#sheet-done"):
            self.tap(toggle)

    # ---- keyboard -----------------------------------------------------------------------

    def open_keys(self):
        if self.driver.call("eval", expr="document.getElementById('keys').hidden"):
            self.tap("#keyboard")
        self.driver.call("wait", expr="document.activeElement === document.getElementById('typing')")

    def typed_since(self, before, want):
        """Waits until the program has typed want since output offset before."""
        got = ""
        for _ in range(50):
            got = program_typed(self.srv.out[before:])
            if got == want:
                return got
            self.driver.call("frames", n=3)
        self.assertEqual(got, want)

    def test_typing_reaches_the_desktop_once(self):
        self.open_keys()
        before = len(self.srv.out)
        clear_sent(self.driver)
        # Plain typing, one character at a time, Backspace and Enter from the phone's keys.
        for ch in "héllo":
            self.driver.call("insert_text", text=ch)
        self.driver.call("press", key="Backspace")
        self.driver.call("press", key="Enter")
        self.typed_since(before, "héll<Enter>")
        # Backspace in the empty field still reaches the desktop (and takes the line feed back).
        self.assertEqual(self.driver.call("eval", expr="document.getElementById('typing').value"), "\u200b")
        self.driver.call("press", key="Backspace")
        self.typed_since(before, "héll")
        # An input method: nothing while composing, the result once when it is committed.
        before = len(self.srv.out)
        clear_sent(self.driver)
        for part in ("n", "ni", "nih", "niha", "nihao"):
            self.driver.call("ime_compose", text=part)
        self.driver.call("frames", n=3)
        self.assertEqual(sent(self.driver), [])
        self.driver.call("insert_text", text="你好")
        self.typed_since(before, "你好")
        self.assertEqual([m for m in sent(self.driver) if m.startswith("text")], ["text %E4%BD%A0%E5%A5%BD"])
        # A predictive keyboard that replaces a typed word (and adds the space) sends only
        # the difference: the word never arrives twice.
        before = len(self.srv.out)
        for ch in " teh":
            self.driver.call("insert_text", text=ch)
        self.driver.call("eval", expr="""(() => { const f = document.getElementById('typing');
            const at = f.value.length; f.setRangeText('the ', at - 3, at, 'end');
            f.dispatchEvent(new InputEvent('input', {inputType: 'insertReplacementText', data: 'the '})); })()""")
        self.typed_since(before, " the ")
        # Text outside the BMP and characters the command language uses as separators.
        before = len(self.srv.out)
        clear_sent(self.driver)
        self.driver.call("insert_text", text="a, b %2C 🙂")
        self.typed_since(before, "a, b %2C 🙂")
        self.assertEqual([unquote(m[5:]) for m in sent(self.driver)], ["a, b %2C 🙂"])

    def test_special_keys_and_sticky_modifiers(self):
        self.open_keys()
        cases = [
            (["Escape"], ["key Escape"]),
            (["Tab", "Home", "PageDown", "Delete", "Left", "Up"], ["key Tab", "key Home", "key PageDown", "key Delete",
                                                                   "key Left", "key Up"]),
            # Once: for the next key only. Twice: locked until tapped again.
            (["mod:ctrl", "Tab", "Tab"], ["key ctrl+Tab", "key Tab"]),
            (["mod:ctrl", "mod:shift", "Tab"], ["key ctrl+shift+Tab"]),
            (["mod:alt", "mod:alt", "Tab", "Tab", "mod:alt", "Tab"], ["key alt+Tab", "key alt+Tab", "key Tab"]),
            (["mod:super", "Escape"], ["key super+Escape"]),
            # F-keys and the media keys sit behind their toggles.
            (["#fn", "F5", "#fn"], ["key F5"]),
            (["#media", "VolumeUp", "Mute", "PlayPause", "Next", "Previous", "Stop", "VolumeDown", "#media"],
             ["key VolumeUp", "key Mute", "key PlayPause", "key Next", "key Previous", "key Stop", "key VolumeDown"]),
        ]
        for taps, want in cases:
            with self.subTest(taps=taps):
                clear_sent(self.driver)
                for t in taps:
                    if t.startswith("mod:"):
                        self.tap('button.mod[data-mod="%s"]' % t[4:])
                    elif t.startswith("#"):
                        self.tap(t)
                    else:
                        self.tap('button[data-key="%s"]' % t)
                got = wait_sent(self.driver, "s.split('key ').length > %d" % len(want))
                self.assertEqual(", ".join(got).split(", "), want)
                # The field keeps the focus, so that the phone's keyboard stays open.
                self.assertTrue(self.driver.call("eval", expr="document.activeElement.id === 'typing'"))
        # A modifier makes the next typed character a shortcut.
        before = len(self.srv.out)
        clear_sent(self.driver)
        self.tap('button.mod[data-mod="ctrl"]')
        self.driver.call("insert_text", text="c")
        self.driver.call("insert_text", text="x")
        got = wait_sent(self.driver, "s.includes('text x')")
        self.assertEqual(", ".join(got).split(", "), ["key ctrl+c", "text x"])
        self.srv.wait_for(b"input: text U+0078", start=before)
        self.assertEqual(re.findall(r"input: key (\S+ \w+)", self.srv.out[before:].decode()),
                         ["ctrl down", "c down", "c up", "ctrl up"])

    def test_key_rows_stay_above_the_phone_keyboard(self):
        # With the phone's keyboard open the page gets the height above it (Chrome resizes
        # the page; Safari's visual viewport is followed): the key rows must be there.
        self.open_keys()
        try:
            self.driver.call("viewport", width=390, height=420)
            self.driver.call("frames", n=3)
            rows = self.driver.call("eval", expr="""[...document.querySelectorAll('#keys > *')]
                .filter((e) => e.offsetParent).map((e) => e.getBoundingClientRect().bottom)""")
            self.assertTrue(rows)
            self.assertLessEqual(max(rows), 420)
            save_screenshot(self.driver, "screenshot-keyboard.png")
        finally:
            self.driver.call("viewport", width=390, height=760)
            self.tap("#keyboard")


if __name__ == "__main__":
    unittest.main()
