"""What the install tests share: where the built things are, running the program with a
settings home of its own, and the exit code 77 when a tool the test needs is missing."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("SWIPEHOST_SOURCE", os.path.join(HERE, "../.."))
BUILD = os.environ.get("SWIPEHOST_BUILD", os.path.join(SOURCE, "build"))
BIN = os.environ.get("SWIPEHOST_BIN", os.path.join(BUILD, "swipehost"))
MAN = os.environ.get("SWIPEHOST_MAN", os.path.join(BUILD, "swipehost.1"))
UNIT = os.environ.get("SWIPEHOST_UNIT", os.path.join(BUILD, "swipehost.service"))
WIN_BUILD = os.environ.get("SWIPEHOST_WIN_BUILD", os.path.join(BUILD, "windows"))

sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
import run_tests  # noqa: E402


def program_env(home):
    """The environment of a run whose settings folder is home/.config/swipehost."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["HOME"] = home
    env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    return env


def write_settings(home, text):
    d = os.path.join(home, ".config", "swipehost")
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "swipehost.conf")
    with open(path, "w") as f:
        f.write(text)
    return path


def run(*args, home=None, timeout=30, **kw):
    """Runs the program to its end in a settings home of its own (a new one unless given)."""
    with tempfile.TemporaryDirectory(prefix="swipehost-install-") as own:
        h = home or own
        return subprocess.run([BIN] + list(args), capture_output=True, timeout=timeout, env=program_env(h), cwd=h,
                              stdin=subprocess.DEVNULL, **kw)


def main_or_skip(unittest_main, tools=(), files=()):
    """Runs the tests of the calling script through tests/support/run_tests.py (77 when
    one was skipped, a failure in CI), or exits with 77 when one of the tools or files is
    missing."""
    for tool in tools:
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            sys.exit(77)
    for f in files:
        if not os.path.exists(f):
            print("skipped: %s was not built" % f)
            sys.exit(77)
    sys.exit(run_tests.main(["__main__"]))
