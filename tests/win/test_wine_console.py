"""The program in a Wine console window: the keys that end it, and the QR code it shows."""
from wine_env import *  # noqa: F401,F403  the shared Wine fixture and its helpers
import wine_env


def setUpModule():
    wine_env.setup()


def tearDownModule():
    wine_env.teardown()


class ConsoleKeys(unittest.TestCase):
    """The program in a Wine console window, ended by a key typed into that window."""

    def test_esc_q_or_ctrl_c_end_the_program_and_other_keys_do_not(self):
        for key in ["q", "Escape", "shift+q", "ctrl+c"]:
            with self.subTest(key=key):
                # The last round's console window can outlive its program for a moment,
                # and a key typed at it is lost.
                self.assertTrue(wait_until(lambda: not self.console_window(), timeout=30),
                                "an earlier console window stays open")
                lease = PortLease()  # held while the program starts; it binds the same way
                port = lease.port
                p = Process(["wineconsole", EXE, "--port", str(port), "--input", "discard"])
                try:
                    self.assertEqual(wait_until(lambda: serves(port), timeout=90), True)
                    found = wait_until(lambda: self.console_window(), timeout=30)
                    self.assertTrue(found, "no console window titled swipehost")
                    subprocess.run(["xdotool", "mousemove", "--window", found, "40", "40"], env=env,
                                   check=True, timeout=10)
                    subprocess.run(["xdotool", "key", "a", "x", "Return"], env=env, check=True, timeout=10)
                    self.assertEqual(exchange(port, "touchmove 0,0"), ["OK\r\n"])
                    self.assertIsNone(p.proc.poll())
                    subprocess.run(["xdotool", "key", key], env=env, check=True, timeout=10)
                    self.assertEqual(p.proc.wait(timeout=30), 0)
                finally:
                    lease.release()
                    p.stop()

    @staticmethod
    def console_window():
        r = subprocess.run(["xdotool", "search", "--name", "^swipehost$"], env=env, capture_output=True, timeout=10)
        ids = r.stdout.decode().split()
        return ids[0] if ids else ""


class ConsoleQrCode(unittest.TestCase):
    """The QR code as the Wine console window shows it, read back from the screen."""

    def test_the_code_in_the_console_decodes_to_the_printed_address(self):
        from Xlib import X, display as xdisplay
        d = tempfile.mkdtemp(dir=work.name)
        make_cert(d)  # the plain-only program ignores it and prints an http:// address
        lease = PortLease()
        port = lease.port
        p = Process(["wineconsole", EXE, "--port", str(port), "--address", "127.0.0.1", "--input", "discard"], cwd=d)
        shot = os.path.join(d, "screen.ppm")
        try:
            # No connection is made: its lines would scroll the code out of the window.
            screen = xdisplay.Display(env["DISPLAY"])

            def decoded():
                root = screen.screen().root
                geo = root.get_geometry()
                data = root.get_image(0, 0, geo.width, geo.height, X.ZPixmap, 0xFFFFFFFF).data
                rgb = bytearray(len(data) // 4 * 3)
                rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
                with open(shot, "wb") as f:
                    f.write(b"P6 %d %d 255\n" % (geo.width, geo.height) + bytes(rgb))
                r = subprocess.run(["zbarimg", "-q", "--raw", shot], capture_output=True, timeout=60)
                return r.stdout.decode(errors="replace").strip()
            text = wait_until(decoded, timeout=90, step=1)
            screen.close()
            scheme = "http" if PLAIN_RUN else "https"
            self.assertRegex(text, r"^%s://127\.0\.0\.1:%d/(#k=\S+)?$" % (scheme, port))
        finally:
            lease.release()
            p.stop()
