"""use_mickeys from the current user's registry, as Wine's reg tool writes it."""
from wine_env import *  # noqa: F401,F403  the shared Wine fixture and its helpers
import wine_env


def setUpModule():
    wine_env.setup()


def tearDownModule():
    wine_env.teardown()


class RegistrySetting(unittest.TestCase):
    """use_mickeys from the current user's registry, as Wine's reg tool writes it."""

    def tearDown(self):
        wine("reg", "delete", PEN_KEY, "/v", "use_mickeys", "/f")

    def motion_of(self, *reg_args):
        """How a program started after the registry write moves the cursor: 'absolute'
        for a normalised move, 'placed' for a direct placement."""
        if reg_args:
            r = wine("reg", "add", PEN_KEY, "/v", "use_mickeys", *reg_args, "/f")
            self.assertEqual(r.returncode, 0, r.stderr)
        p = start_program("--input", "log")
        try:
            self.assertEqual(exchange(p.port, "touchmove 10,-5"), ["OK\r\n"])
            self.assertTrue(p.wait_for("input: mouse flags", timeout=20), p.text())
            out = p.text()
        finally:
            p.stop()
        absolute = "input: mouse flags 0x8001" in out
        placed = "input: cursor " in out
        self.assertNotEqual(absolute, placed, out)
        return "absolute" if absolute else "placed"

    def test_the_value_chooses_how_the_cursor_moves(self):
        for reg_args, expected in [((), "absolute"),
                                   (("/t", "REG_DWORD", "/d", "0"), "placed"),
                                   (("/t", "REG_DWORD", "/d", "1"), "absolute"),
                                   (("/t", "REG_SZ", "/d", "0"), "absolute"),
                                   (("/t", "REG_QWORD", "/d", "0"), "absolute")]:
            with self.subTest(value=reg_args):
                self.assertEqual(self.motion_of(*reg_args), expected)

    def test_with_use_mickeys_off_the_cursor_is_placed_on_the_desktop(self):
        r = wine("reg", "add", PEN_KEY, "/v", "use_mickeys", "/t", "REG_DWORD", "/d", "0", "/f")
        self.assertEqual(r.returncode, 0, r.stderr)
        p = start_program()
        try:
            for start, move, end in [((300, 300), "touchmove 10,-5", (310, 295)),
                                     ((20, 300), "touchmove -150,0", (WIDTH - 1, 300))]:
                with self.subTest(start=start, move=move):
                    place_pointer(*start)
                    self.assertEqual(exchange(p.port, move), ["OK\r\n"])
                    self.assertEqual(pointer_becomes(end), end)
        finally:
            p.stop()
