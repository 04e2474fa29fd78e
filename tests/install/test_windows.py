"""The Windows zip (the program and its README) and the log-on start: under Wine,
--install-autostart writes the Run value with the program's path and the other flags,
and --remove-autostart takes it away again."""
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from support import SOURCE, WIN_BUILD, main_or_skip

EXE = os.path.join(WIN_BUILD, "swipehost.exe")
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def make_zip(out_dir):
    r = subprocess.run([os.path.join(SOURCE, "packaging", "windows", "make-zip.sh"), EXE, out_dir],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout.strip().splitlines()[-1]


class Zip(unittest.TestCase):
    def test_holds_the_program_and_a_readme_for_windows_users(self):
        with tempfile.TemporaryDirectory() as d:
            path = make_zip(d)
            self.assertRegex(os.path.basename(path), r"^swipehost-\d+\.\d+\.\d+-windows-x64\.zip$")
            with zipfile.ZipFile(path) as z:
                files = sorted(n for n in z.namelist() if not n.endswith("/"))
                self.assertEqual(files, ["swipehost/README.txt", "swipehost/swipehost.exe"])
                with open(EXE, "rb") as f:
                    self.assertEqual(z.read("swipehost/swipehost.exe"), f.read())
                readme = z.read("swipehost/README.txt").decode("utf-8")
        lines = readme.split("\r\n")
        self.assertTrue(all("\n" not in line for line in lines), "every line ends in CR LF")
        for topic in ("firewall", "netsh advfirewall", "openssl req", "use_mickeys", "--install-autostart",
                      "--remove-autostart", "CurrentVersion\\Run"):
            self.assertIn(topic, readme)


class Autostart(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="swipehost-autostart-")
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(WINEPREFIX=os.path.join(self.tmp.name, "prefix"), WINEDEBUG="-all", HOME=self.tmp.name)
        # The program's folder has a space in its name, as under "Program Files".
        self.folder = os.path.join(self.tmp.name, "my apps")
        os.mkdir(self.folder)
        self.exe = os.path.join(self.folder, "swipehost.exe")
        shutil.copy(EXE, self.exe)

    def tearDown(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=60)
        self.tmp.cleanup()

    def wine(self, *args):
        return subprocess.run(["wine"] + list(args), env=self.env, capture_output=True, timeout=300,
                              stdin=subprocess.DEVNULL)

    def run_value(self):
        r = self.wine("reg", "query", RUN_KEY, "/v", "swipehost")
        if r.returncode != 0:
            return None
        for line in r.stdout.decode(errors="replace").splitlines():
            if "REG_SZ" in line and line.split()[0] == "swipehost":
                return line.split("REG_SZ", 1)[1].strip()
        return None

    def test_install_writes_the_command_line_and_remove_takes_it_away(self):
        # Wine shows the host's folders on drive Z:.
        exe_path = "Z:" + self.exe.replace("/", "\\")
        r = self.wine(self.exe, "--port", "8081", "--install-autostart", "--cert", "C:\\my certs\\",
                      "--secret", "auto")
        out = r.stdout.decode(errors="replace")
        self.assertEqual(r.returncode, 0, out)
        expected = '"%s" --port 8081 --cert "C:\\my certs\\\\" --secret auto' % exe_path
        self.assertIn(expected, out)
        self.assertEqual(self.run_value(), expected)

        r = self.wine(self.exe, "--remove-autostart")
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"no longer starts at log-on", r.stdout)
        self.assertIsNone(self.run_value())
        r = self.wine(self.exe, "--remove-autostart")
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"was not set to start at log-on", r.stdout)

    def test_bad_flags_write_nothing(self):
        r = self.wine(self.exe, "--port", "0", "--install-autostart")
        self.assertEqual(r.returncode, 2)
        self.assertIsNone(self.run_value())


if __name__ == "__main__":
    main_or_skip(unittest.main, tools=("wine", "wineserver", "cmake"), files=(EXE,))
