"""The touchpad page in Chromium with touch emulation, against the program on an X
desktop: what the fingers do to the X pointer and buttons."""
import os
import signal
import time
import unittest

from page_support import (SYNTHETIC_MOVES, ButtonEvents, Driver, Xvfb, browser_setup_problem, clear_sent, sent,
                          use_settings, wait_sent)
from harness import Server


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = browser_setup_problem()
        if problem:
            raise unittest.SkipTest(problem)
        cls.x = Xvfb()
        cls.addClassCleanup(cls.x.stop)
        cls.srv = Server("--input", "x11", cert=True, env={"DISPLAY": cls.x.display})
        cls.addClassCleanup(lambda: cls.srv.stop())  # the server of the moment: a test restarts it
        cls.driver = Driver()
        cls.addClassCleanup(cls.driver.stop)
        cls.driver.call("open", url="http://127.0.0.1:%d/" % cls.srv.port)
        # Without acceleration the cursor moves by the finger's distance times the speed.
        use_settings(cls.driver, accel=False)
        cls.driver.call("wait_state", state="open")
        cls.pad = cls.driver.call("box", selector="#pad")
        cls.speed = float(cls.driver.call("eval", expr="document.body.dataset.speed"))

    def setUp(self):
        self.driver.call("wait_state", state="open", timeout=30000)
        self.x.put_cursor(640, 400)

    def at(self, fx, fy):
        return (self.pad["x"] + self.pad["width"] * fx, self.pad["y"] + self.pad["height"] * fy)

    def drag(self, start, dx, dy, steps, *, hold=0.0, fingers=1, spread=0.0):
        """Touches at start with fingers fingers (spread pixels apart, spreading out by
        spread per step), moves them by dx, dy in steps and lifts them."""
        x0, y0 = start
        gap = 40

        def points(i):
            fx, fy = x0 + dx * i / steps, y0 + dy * i / steps
            half = (gap + spread * i) / 2
            return [(fx - half, fy), (fx + half, fy)] if fingers == 2 else [(fx, fy)]

        first = points(0)
        for n in range(1, len(first) + 1):
            self.driver.touch("touchStart", *first[:n])
        if hold:
            time.sleep(hold)
        for i in range(1, steps + 1):
            self.driver.touch("touchMove", *points(i))
            self.driver.call("frames", n=1)
        self.driver.touch("touchEnd")

    def expect_cursor(self, want):
        self.assertEqual(self.x.wait_cursor(want), want)

    def test_drag_moves_the_cursor_the_same_way(self):
        self.drag(self.at(0.3, 0.5), 60, -30, 30)
        self.expect_cursor((640 + int(60 * self.speed), 400 - int(30 * self.speed)))
        self.drag(self.at(0.6, 0.4), -45, 50, 15)
        self.expect_cursor((640 + int(15 * self.speed), 400 + int(20 * self.speed)))

    def set_speed(self, value):
        """Sets the pointer speed in the settings sheet, as a user would."""
        self.driver.call("tap", selector="#speed")
        self.driver.call("wait", expr="!document.getElementById('sheet').hidden")
        for _ in range(8):
            now = float(self.driver.call("eval", expr="document.body.dataset.speed"))
            if now == value:
                break
            self.driver.call("tap", selector='[data-step="speed"][data-by="%d"]' % (1 if now < value else -1))
        else:
            self.fail("the speed control never showed %s" % value)
        self.assertEqual(self.driver.call("eval", expr="document.getElementById('speed').textContent"),
                         "Speed %g×" % value)
        self.driver.call("tap", selector="#sheet-done")
        self.driver.call("wait", expr="document.getElementById('sheet').hidden")

    def test_slow_drag_is_not_lost(self):
        # A third of a pixel per frame at speed 1.5: no single frame carries a whole pixel
        # of motion, and whole pixels of the finger carry half a pixel more.
        self.set_speed(1.5)
        try:
            # A quick first step makes it a move at once; then the slow part.
            x0, y0 = self.at(0.3, 0.5)
            self.driver.touch("touchStart", (x0, y0))
            self.driver.touch("touchMove", (x0 + 10, y0))
            for i in range(1, 121):
                self.driver.touch("touchMove", (x0 + 10 + i / 3, y0 + i / 6))
                self.driver.call("frames", n=1)
            self.driver.touch("touchEnd")
            want = (640 + 50 * 1.5, 400 + 20 * 1.5)
            got = self.x.wait_cursor((int(want[0]), int(want[1])))
            self.assertLessEqual(abs(got[0] - want[0]), 1, got)
            self.assertLessEqual(abs(got[1] - want[1]), 1, got)
        finally:
            self.set_speed(self.speed)

    def test_moves_in_one_frame_go_out_as_one_message(self):
        self.driver.call("eval", expr="(%s)([1, 50])" % SYNTHETIC_MOVES)
        self.driver.call("frames", n=3)
        sent = self.driver.call("eval", expr="window.__sent.slice()")
        self.assertEqual(sent, ["touchmove %d,0" % int(50 * self.speed)])
        self.expect_cursor((640 + int(50 * self.speed), 400))

    def test_unanswered_link_gets_sums_not_a_queue(self):
        # While the program answers nothing, the page keeps summing instead of queueing a
        # message per frame; once it answers, the whole motion arrives.
        rounds, step = 40, 2
        os.kill(self.srv.proc.pid, signal.SIGSTOP)
        try:
            result = self.driver.call("eval", expr="""(async ([step, rounds]) => {
                const pad = document.getElementById('pad');
                const r = pad.getBoundingClientRect();
                const y = r.top + 200;
                const touch = (x) => new Touch({identifier: 92, target: pad, clientX: x, clientY: y});
                const fire = (type, x, on) => pad.dispatchEvent(new TouchEvent(type, {
                    touches: on ? [touch(x)] : [], changedTouches: [touch(x)], cancelable: true, bubbles: true}));
                window.__sent.length = 0;
                const t0 = performance.now();
                let x = r.left + 40;
                fire('touchstart', x, true);
                for (let i = 0; i < rounds; i++) {
                    x += step;
                    fire('touchmove', x, true);
                    await new Promise((res) => requestAnimationFrame(res));
                }
                fire('touchend', x, false);
                return {sent: window.__sent.length, ms: performance.now() - t0};
            })([%d, %d])""" % (step, rounds))
        finally:
            os.kill(self.srv.proc.pid, signal.SIGCONT)
        self.assertLess(result["sent"], rounds)
        self.assertLessEqual(result["sent"], 3 + result["ms"] / 300)
        self.expect_cursor((640 + int(rounds * step * self.speed), 400))

    def test_silent_program_is_dropped_and_reconnected(self):
        # A connection whose messages get no answer (a phone that slept, a changed network)
        # is given up after a moment and made again. Moves made meanwhile are not lost:
        # two messages go out, the third waits and goes over the new connection.
        os.kill(self.srv.proc.pid, signal.SIGSTOP)
        try:
            for dx in (20, 10, 15):
                self.driver.call("eval", expr="(%s)([1, %d])" % (SYNTHETIC_MOVES, dx))
                self.driver.call("frames", n=2)
            started = time.monotonic()
            self.assertIn("lost", self.driver.call("wait_state", state="closed", timeout=10000))
            self.noticed = time.monotonic() - started
            self.assertFalse(self.driver.call("eval", expr="document.getElementById('notice').hidden"))
        finally:
            os.kill(self.srv.proc.pid, signal.SIGCONT)
        self.driver.call("wait_state", state="open", timeout=40000)
        self.expect_cursor((640 + int(45 * self.speed), 400))
        self.x.put_cursor(640, 400)
        self.drag(self.at(0.3, 0.5), 30, 0, 10)
        self.expect_cursor((640 + int(30 * self.speed), 400))

    def test_tap_lengths_and_slow_starts(self):
        # Any still touch lifted before the hold delay is a click, however slow; one held
        # longer holds the left button (the Left button lights up) until it is lifted; a
        # finger that starts to move very slowly is a move, never a drag.
        left_lit = "document.querySelector('#bar button[data-button=L]').classList.contains('held')"
        x0, y0 = self.at(0.5, 0.5)
        # (0.38 s stands for 0.4 s: a touch event sent on a busy machine lands late, and the
        # hold delay is 0.45 s.)
        for seconds, wobble, want in ((0.05, 0, "click"), (0.3, 0, "click"), (0.38, 0, "click"), (0.35, 2, "click"),
                                      (0.6, 0, "drag"), (0.6, 1, "drag")):
            with self.subTest(seconds=seconds, wobble=wobble):
                clear_sent(self.driver)
                self.driver.touch("touchStart", (x0, y0))
                if wobble:
                    # A resting finger wobbles: many small moves that never take it far.
                    end = time.monotonic() + seconds
                    for i in range(100):
                        if time.monotonic() >= end - 0.03:
                            break
                        self.driver.touch("touchMove", (x0 + wobble * (i % 2), y0 + wobble * (i % 3 == 1)))
                        time.sleep(0.02)
                    self.driver.touch("touchMove", (x0, y0))
                    time.sleep(max(0, end - time.monotonic()))
                else:
                    time.sleep(seconds)
                if want == "drag":
                    self.assertTrue(self.driver.call("wait", expr=left_lit))
                self.driver.touch("touchEnd")
                got = wait_sent(self.driver, "s.includes('up L')")
                if want == "click":
                    self.assertEqual(got, ["down L, up L"])
                else:
                    # The button goes down alone and comes up alone; a wobble while it is
                    # held is carried as motion.
                    commands = ", ".join(got).split(", ")
                    self.assertEqual([c for c in commands if not c.startswith("touchmove")], ["down L", "up L"])
                    self.assertFalse([m for m in got if "down L" in m and "up L" in m])
                self.assertFalse(self.driver.call("eval", expr=left_lit))
        self.assertEqual(self.x.cursor(), (640, 400))
        # 15 px/s from the first moment (a start under about 20 px/s used to become a
        # drag), placed by the clock, so that a late event puts the finger where it would
        # be by then.
        clear_sent(self.driver)
        self.driver.touch("touchStart", (x0, y0))
        start = time.monotonic()
        while time.monotonic() - start < 1.2:
            time.sleep(0.05)
            self.driver.touch("touchMove", (x0 + 15 * min(1.2, time.monotonic() - start), y0))
        self.driver.touch("touchMove", (x0 + 18, y0))
        self.driver.touch("touchEnd")
        self.expect_cursor((640 + int(18 * self.speed), 400))
        self.assertFalse([m for m in sent(self.driver) if "down" in m])

    def test_taps_click_left_right_and_middle(self):
        ev = ButtonEvents(self.x.env)
        try:
            for fingers, button in ((1, 1), (2, 3), (3, 2)):
                with self.subTest(fingers=fingers):
                    ev.clear()
                    pts = [self.at(0.3 + 0.2 * i, 0.5) for i in range(fingers)] if fingers > 1 else [self.at(0.5, 0.5)]
                    for n in range(1, fingers + 1):
                        self.driver.touch("touchStart", *pts[:n])
                    self.driver.touch("touchEnd")
                    ev.wait(lambda e: ("release", button) in e)
                    ev.settle()
                    self.assertEqual(ev.pairs(), [("press", button), ("release", button)])
            self.assertEqual(self.x.cursor(), (640, 400))  # a tap does not move the cursor
        finally:
            ev.stop()

    def test_hold_then_drag_drags_with_the_left_button(self):
        ev = ButtonEvents(self.x.env)
        try:
            self.drag(self.at(0.4, 0.5), 40, 20, 10, hold=0.8)
            want = (640 + int(40 * self.speed), 400 + int(20 * self.speed))
            ev.wait(lambda e: ("release", 1) in e)
            ev.settle()
            self.assertEqual(ev.pairs(), [("press", 1), ("release", 1)])
            self.assertEqual(ev.events[0]["pos"], (640, 400))
            self.assertEqual(ev.events[1]["pos"], want)
        finally:
            ev.stop()

    def test_two_finger_drag_scrolls_and_pinch_zooms(self):
        ev = ButtonEvents(self.x.env)
        try:
            # Fingers down: the content follows them, so the wheel turns up (button 4).
            for dy, button in ((120, 4), (-120, 5)):
                with self.subTest(dy=dy):
                    ev.clear()
                    self.drag(self.at(0.5, 0.5 - dy / 2 / self.pad["height"]), 0, dy, 20, fingers=2)
                    ev.wait(lambda e: ("release", button) in e)
                    ev.settle()
                    self.assertEqual({b for _, b in ev.pairs()}, {button})
                    self.assertTrue(all(e["state"] & 4 == 0 for e in ev.events))  # no Ctrl: not a zoom
            self.assertEqual(self.x.cursor(), (640, 400))
            # Spreading two fingers zooms in: wheel up with Ctrl held; pinching zooms out.
            for half_from, half_to, button in ((20, 150, 4), (150, 30, 5)):
                with self.subTest(half_from=half_from, half_to=half_to):
                    ev.clear()
                    x0, y0 = self.at(0.5, 0.5)
                    half = half_from
                    self.driver.touch("touchStart", (x0 - half, y0))
                    self.driver.touch("touchStart", (x0 - half, y0), (x0 + half, y0))
                    for i in range(1, 21):
                        h = half_from + (half_to - half_from) * i / 20
                        self.driver.touch("touchMove", (x0 - h, y0), (x0 + h, y0))
                        self.driver.call("frames", n=1)
                    self.driver.touch("touchEnd")
                    ev.wait(lambda e: ("release", button) in e)
                    ev.settle()
                    self.assertEqual({b for _, b in ev.pairs()}, {button})
                    self.assertTrue(all(e["state"] & 4 for e in ev.events), ev.events)
        finally:
            ev.stop()

    def test_button_bar(self):
        ev = ButtonEvents(self.x.env)
        try:
            for label, button in (("Left", 1), ("Middle", 2), ("Right", 3)):
                with self.subTest(label=label):
                    ev.clear()
                    box = self.driver.call("box", selector='#bar button[data-button="%s"]' % label[0])
                    centre = (box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)
                    self.driver.touch("touchStart", centre)
                    ev.wait(lambda e: ("press", button) in e)
                    self.assertNotIn(("release", button), ev.pairs())  # held while the finger stays
                    self.driver.touch("touchEnd")
                    ev.wait(lambda e: ("release", button) in e)
                    self.assertEqual(ev.pairs(), [("press", button), ("release", button)])
        finally:
            ev.stop()

    def test_reconnects_after_the_program_restarts(self):
        port = self.srv.port
        self.srv.stop()
        self.driver.call("wait_state", state="closed")
        type(self).srv = Server("--input", "x11", cert=True, env={"DISPLAY": self.x.display}, port=port)
        self.assertIn("Connected", self.driver.call("wait_state", state="open", timeout=40000))
        self.x.put_cursor(640, 400)
        self.drag(self.at(0.3, 0.5), 30, 0, 10)
        self.expect_cursor((640 + int(30 * self.speed), 400))


if __name__ == "__main__":
    unittest.main()
