"""The flags in the usage text, in the manual page and in the parser are the same, each is
accepted by the program, and the settings file takes exactly the keys the page lists."""
import os
import re
import subprocess
import tempfile
import unittest

from support import BIN, MAN, SOURCE, main_or_skip, run, write_settings


def help_lines():
    """Each flag of the usage text, with its value's placeholder or None."""
    r = run("--help")
    assert r.returncode == 0, r
    return {m[0]: m[1] or None for m in re.findall(r"^  (--[a-z-]+)(?: ([^ \n]+))?", r.stdout.decode(), re.M)}


def help_flags():
    return set(help_lines())


def man_text():
    with open(MAN) as f:
        return f.read()


def man_flags():
    items = re.findall(r'^\.TP\n\.BI? "?((?:\\-|[a-z])+)', man_text(), re.M)
    return {i.replace("\\-", "-") for i in items if i.startswith("\\-\\-")}


def man_setting_keys():
    section = man_text().split(".SH SETTINGS FILE", 1)[1].split(".SH ", 1)[0]
    keys = section.split("The keys are:", 1)[1].split(".RE", 1)[0]
    return {k.replace("\\-", "-") for k in re.findall(r"\\fB((?:\\-|[a-z])+)\\fR", keys)}


def parser_flags():
    with open(os.path.join(SOURCE, "app", "options.cpp")) as f:
        return set(re.findall(r'"(--[a-z-]+)"', f.read()))


class SameFlagsEverywhere(unittest.TestCase):
    def test_usage_manual_and_parser_list_the_same_flags(self):
        usage = help_flags()
        self.assertIn("--port", usage)
        self.assertEqual(man_flags(), usage)
        self.assertEqual(parser_flags(), usage)

    def test_every_listed_flag_is_accepted(self):
        # Each flag (with a value where it takes one), then --version: the parser goes on
        # to --version or refuses the value, and either way knows the flag.
        for flag, value in sorted(help_lines().items()) + [("--no-such-flag", None)]:
            with self.subTest(flag=flag):
                r = run(flag, *(["%"] if value else []), "--version")
                unknown = b"unknown option" in r.stdout
                self.assertEqual(unknown, flag == "--no-such-flag", r.stdout.decode(errors="replace")[:300])

    def test_the_settings_file_takes_the_keys_the_manual_lists(self):
        keys = man_setting_keys()
        self.assertTrue({"port", "secret", "cert", "input", "quiet"} <= keys, keys)
        not_settings = {f[2:] for f in help_flags()} - keys
        self.assertTrue({"help", "version", "install-autostart"} <= not_settings, not_settings)
        with tempfile.TemporaryDirectory() as home:
            lines = ["%s = ?" % k if k != "quiet" else k for k in sorted(keys)] + sorted(not_settings)
            write_settings(home, "\n".join(lines) + "\n")
            # --input x11 without a display ends the start right after the settings are read.
            r = run("--input", "x11", home=home)
        out = r.stdout.decode(errors="replace")
        self.assertEqual(r.returncode, 2, out)
        unknown = set(re.findall(r"unknown setting '([a-z-]+)'", out))
        self.assertEqual(unknown, not_settings, out)

    def test_manual_page_renders_without_warnings(self):
        r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", MAN], capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        r = subprocess.run(["groff", "-man", "-Tutf8", MAN], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, GROFF_NO_SGR="1"))
        text = re.sub(".\b", "", r.stdout)
        for heading in ("NAME", "SYNOPSIS", "OPTIONS", "SETTINGS FILE", "FILES", "EXIT STATUS"):
            self.assertRegex(text, r"(?m)^%s$" % heading)
        self.assertIn("swipehost.conf", text)


class AutostartOnLinux(unittest.TestCase):
    def test_points_to_the_user_unit_and_writes_nothing(self):
        for flag in ("--install-autostart", "--remove-autostart"):
            with self.subTest(flag=flag), tempfile.TemporaryDirectory() as home:
                r = run("--port", "8081", flag, home=home)
                self.assertEqual(r.returncode, 2)
                self.assertIn(b"systemctl --user enable --now swipehost", r.stdout)
                self.assertEqual(os.listdir(home), [])


if __name__ == "__main__":
    main_or_skip(unittest.main, tools=("groff",), files=(BIN, MAN))
