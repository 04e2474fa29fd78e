"""The real Windows input calls under Wine: the X pointer moves, the windows under it get
the buttons, wheel and keys, named keys and text reach the window in front; the exported
entry point and the import table."""
from wine_env import *  # noqa: F401,F403  the shared Wine fixture and its helpers
import wine_env


def setUpModule():
    wine_env.setup()


def tearDownModule():
    wine_env.teardown()


class InjectedInput(unittest.TestCase):
    """One program with the default settings and the real Windows input calls.

    It serves one connection at a time: the window a task last found under the pointer
    is the task's own, so with one task the foreground window is always the one that
    task last brought forward, and the tests can tell where wheel and key messages go.
    """

    @classmethod
    def setUpClass(cls):
        cls.target = start_target(TARGET, 100, 100, 400, 300)
        word = os.path.join(work.name, "WINWORD.EXE")
        shutil.copy(TARGET, word)
        cls.word = start_target(word, 600, 100, 300, 300)
        cls.program = start_program("--connections", "1")

    @classmethod
    def tearDownClass(cls):
        for p in (cls.program, cls.target, cls.word):
            p.stop()

    def send(self, *steps):
        messages = [s for s in steps if not callable(s)]
        self.assertEqual(exchange(self.program.port, *steps), ["OK\r\n"] * len(messages))

    def test_touchmove_moves_the_x_pointer_by_the_distance(self):
        for start, move, end in [((300, 300), "touchmove 10,-5", (310, 295)),
                                 ((500, 400), "touchmove -37,23", (463, 423)),
                                 ((700, 600), "touchmove 0,7", (700, 607))]:
            with self.subTest(start=start, move=move):
                place_pointer(*start)
                self.send(move)
                self.assertEqual(pointer_becomes(end), end)

    def test_one_pixel_steps_never_stall(self):
        place_pointer(300, 288)
        for y in range(289, 302):
            self.send("touchmove 0,1")
            self.assertEqual(pointer_becomes((300, y)), (300, y))

    def test_a_push_past_an_edge_wraps_or_stops_at_it(self):
        # No two rows end at one place: Wine does not pass on to the X server a move to
        # where it last put the pointer itself, even when another client moved it since.
        for start, move, end in [((20, 300), "touchmove -150,0", (WIDTH - 1, 300)),
                                 ((20, 300), "touchmove -110,0", (0, 300)),
                                 ((300, 20), "touchmove 0,-150", (300, HEIGHT - 1)),
                                 ((WIDTH - 10, 400), "touchmove 150,0", (0, 400))]:
            with self.subTest(start=start, move=move):
                place_pointer(*start)
                self.send(move)
                self.assertEqual(pointer_becomes(end), end)

    def test_buttons_reach_the_window_under_the_pointer(self):
        place_pointer(250, 250)
        mark = self.target.mark()
        self.send("touchmove 0,0\ndown L\nup L", "down R, up R", "down M, up M")
        self.assertEqual(self.target.lines_since(mark, 6), ["down L", "up L", "down R", "up R", "down M", "up M"])

    def test_older_draft_upgrade_answers_the_challenge(self):
        # The published example of the older draft: its answer is an MD5 digest.
        request = (b"GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
                   b"Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nUpgrade: WebSocket\r\n"
                   b"Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nOrigin: http://example.com\r\n\r\n^n:ds[4U")
        with socket.create_connection(("127.0.0.1", self.program.port), timeout=20) as s:
            s.sendall(request)
            got = b""
            while not (b"\r\n\r\n" in got and len(got.split(b"\r\n\r\n", 1)[1]) >= 16):
                chunk = s.recv(4096)
                self.assertTrue(chunk, got)
                got += chunk
            head, answer = got.split(b"\r\n\r\n", 1)
            self.assertTrue(head.startswith(b"HTTP/1.1 101 "), head)
            self.assertEqual(answer, b"8jKS'y:G*Co,Wxa-")
            s.sendall(b"\x00touchmove 0,0\xff")
            reply = b""
            while len(reply) < 6:
                chunk = s.recv(64)
                self.assertTrue(chunk, reply)
                reply += chunk
            self.assertEqual(reply, b"\x00OK\r\n\xff")

    # Wheel and key messages go to the foreground window, which the task changes when it
    # finds another top-level window under the pointer. Each test first shows the task
    # the WINWORD.EXE window, under whose profile "scroll 0,0" injects nothing.
    def test_scroll_and_zoom_reach_the_window_under_the_pointer(self):
        want = ["wheel 40", "wheel -80", "hwheel 40", "keydown 17", "wheel 120 ctrl", "wheel 0 ctrl", "keyup 17"]
        for _ in range(2):
            place_pointer(700, 200)
            mark, word_mark = self.target.mark(), self.word.mark()
            self.send("touchmove 0,0\nscroll 0,0", "touchmove -400,0\nscroll 0,40", "scroll 0,-80", "scroll 40,3",
                      "zoom 120")
            got = self.target.lines_since(mark, len(want))
            # Wine routes the wheel by the pointer but keys to its own foreground, which on
            # a loaded machine can lag behind the window the task just put in front. That
            # race loses the Ctrl lines of one run; a fault of the program loses them in
            # every run, so one more run tells the two apart.
            if got == want or [g for g in got if not g.startswith("key")] != [
                    w for w in want if not w.startswith("key")]:
                break
        self.assertEqual(got, want)
        self.assertEqual(self.word.lines_since(word_mark, 1, timeout=1), [])

    def test_the_application_under_the_pointer_chooses_the_wheel_profile(self):
        # The copy's image path ends in WINWORD.EXE: its row triples vertical amounts.
        place_pointer(700, 200)
        mark, word_mark = self.target.mark(), self.word.mark()
        self.send("touchmove 0,0\nscroll 0,0", "scroll 0,40", "touchmove -400,0\nscroll 0,40")
        self.assertEqual(self.word.lines_since(word_mark, 1), ["wheel 120"])
        self.assertEqual(self.target.lines_since(mark, 1), ["wheel 40"])


class KeyboardInput(unittest.TestCase):
    """Named keys and text through the real Windows input calls, to the window in front."""

    @classmethod
    def setUpClass(cls):
        cls.target = start_target(TARGET, 100, 100, 400, 300)
        cls.program = start_program("--connections", "1")

    @classmethod
    def tearDownClass(cls):
        for p in (cls.program, cls.target):
            p.stop()

    def lines_after(self, *messages, count):
        """The target's next count lines after the messages, sent once the task has put
        the target in front (scroll over it finds and raises the window)."""
        place_pointer(250, 250)
        steps = ["touchmove 0,0\nscroll 0,0"] + list(messages)
        mark = self.target.mark()
        self.assertEqual(exchange(self.program.port, *steps), ["OK\r\n"] * len(steps))
        got = self.target.lines_since(mark, count + 1)
        self.assertEqual(got[:1], ["wheel 0"])
        return got[1:]

    def test_named_keys_arrive_as_their_virtual_keys(self):
        # Ctrl+C, Enter, the extended Left arrow and a held Shift around Home.
        got = self.lines_after("key ctrl+c, key Enter", "key Left, keydown shift", "key Home, keyup shift",
                               count=13)
        self.assertEqual(got, ["keydown 17", "keydown 67", "char 3", "keyup 67", "keyup 17",
                               "keydown 13", "char 13", "keyup 13", "keydown 37", "keyup 37",
                               "keydown 16", "keydown 36", "keyup 36"])

    def test_text_arrives_as_its_characters_including_a_surrogate_pair(self):
        text = "aZ\u00e9\u0436\u2192\U0001F600"
        got = self.lines_after("text a%5A%C3%A9%D0%B6%E2%86%92%F0%9F%98%80", count=3 * 7)
        chars = [int(line.split()[1]) for line in got if line.startswith("char ")]
        units = list(text.encode("utf-16-le"))
        self.assertEqual(chars, [units[i] | units[i + 1] << 8 for i in range(0, len(units), 2)], got)


class ExportedEntry(unittest.TestCase):
    def test_rundll_is_exported_by_name(self):
        r = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", EXE], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0)
        table = r.stdout.decode(errors="replace").split("[Ordinal/Name Pointer] Table", 1)
        self.assertEqual(len(table), 2, "no export name table")
        names = [line.split("]")[-1].strip() for line in table[1].splitlines()[1:] if line.strip().startswith("[")]
        self.assertIn("rundll", names)


class ImportTable(unittest.TestCase):
    def test_the_program_needs_only_dlls_of_the_system(self):
        r = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", EXE], capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0)
        dlls = re.findall(r"DLL Name: (\S+)", r.stdout.decode(errors="replace"))
        self.assertIn("WS2_32.dll", dlls)
        system32 = os.path.join(env["WINEPREFIX"], "drive_c", "windows", "system32")
        present = {name.lower() for name in os.listdir(system32)}
        self.assertEqual([d for d in dlls if d.lower() not in present], [])
        self.assertFalse([d for d in dlls if re.match(r"(?i)lib|ssl|crypto|qrencode|winpthread|stdc", d)], dlls)
