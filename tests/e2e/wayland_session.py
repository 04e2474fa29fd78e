"""A private headless sway for tests, and the observer client that prints what it gets.

sway refuses to run as root, so when the tests run as root both run as nobody, in a
private runtime directory that the program under test (as root) can reach too."""
import os
import shutil
import subprocess
import tempfile
import threading
import time

from harness import Batches

OBSERVER = os.environ.get("SWIPEHOST_WAYLAND_OBSERVER", "")


def unprivileged():
    """The prefix that runs a command as nobody when we are root."""
    if os.geteuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def missing():
    """Why the Wayland tests cannot run here, or None."""
    if not shutil.which("sway"):
        return "sway is not installed"
    if not OBSERVER or not os.access(OBSERVER, os.X_OK):
        return "the observer client was not built (libwayland-dev, wayland-protocols)"
    if os.geteuid() == 0 and not shutil.which("setpriv"):
        return "setpriv is missing"
    return None


class Lines:
    """Collects the lines a process prints, for waiting on them."""

    def __init__(self, stream):
        self.lines = []
        self._cond = threading.Condition()
        self.thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self.thread.start()

    def _pump(self, stream):
        for raw in stream:
            with self._cond:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self.lines.append(None)  # end of output
            self._cond.notify_all()

    def mark(self):
        with self._cond:
            return len(self.lines)

    def wait(self, pred, start=0, timeout=10.0):
        """The first line from index start on for which pred holds."""
        deadline = time.monotonic() + timeout
        with self._cond:
            i = start
            while True:
                while i < len(self.lines):
                    line = self.lines[i]
                    if line is None:
                        raise AssertionError("the process ended; lines:\n" + "\n".join(
                            x for x in self.lines if x is not None))
                    if pred(line):
                        return i
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("timed out; lines:\n" + "\n".join(self.lines[start:]))
                self._cond.wait(left)

    def since(self, start, kinds=None):
        with self._cond:
            out = [x for x in self.lines[start:] if x is not None]
        if kinds:
            out = [x for x in out if x.split(" ")[0] in kinds]
        return out



class Observed(Batches):
    """Steps of a test class whose cls.sock drives the program and whose cls.seen holds the
    observer client's lines (a Lines); event_kinds are the kinds events() reports."""
    event_kinds = ("button", "axis", "axis-discrete", "key", "modifiers")

    def events(self, start, count, kinds=None):
        """The first count observed events of the given kinds from mark start on."""
        kinds = kinds or self.event_kinds
        self.seen.wait(lambda l: len(self.seen.since(start, kinds)) >= count, start=start)
        return self.seen.since(start, kinds)[:count]

    def place(self, x, y):
        """Puts the pointer at x, y by way of the top left corner, where it stops."""
        mark = self.seen.mark()
        self.send("touchmove -5000,-5000")
        self.send("touchmove %d,%d" % (x, y))
        want = "%.2f %.2f" % (x, y)
        self.seen.wait(lambda l: l.endswith(want) and l.split()[0] in ("motion", "pointer-enter"), start=mark)

class Sway:
    def __init__(self, width=1280, height=800):
        self.dir = tempfile.mkdtemp(prefix="swipehost-sway-")
        os.chmod(self.dir, 0o700)
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write("xwayland disable\n"
                    "output * resolution %dx%d position 0 0\n"
                    "default_border none\n" % (width, height))
        if os.geteuid() == 0:
            shutil.chown(self.dir, "nobody", "nogroup")
            shutil.chown(config, "nobody", "nogroup")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.dir, "XDG_RUNTIME_DIR": self.dir,
                    "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
                    "WLR_HEADLESS_OUTPUTS": "1"}
        self.log = open(os.path.join(self.dir, "sway.log"), "wb")
        self.proc = subprocess.Popen(unprivileged() + ["sway", "-c", config], env=self.env, cwd=self.dir,
                                     stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        self.display = None
        while time.monotonic() < deadline and self.proc.poll() is None:
            names = [n for n in os.listdir(self.dir) if n.startswith("wayland-") and not n.endswith(".lock")]
            if names:
                self.display = names[0]
                break
            time.sleep(0.02)
        if not self.display:
            self.stop()
            raise RuntimeError("sway did not start:\n" + self.log_text())
        self.client_env = {"XDG_RUNTIME_DIR": self.dir, "WAYLAND_DISPLAY": self.display}
        self.observer = None

    def log_text(self):
        with open(os.path.join(self.dir, "sway.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def observe(self):
        """Starts the observer and waits until its window is mapped. The seat has no
        devices until the program under test makes its virtual ones."""
        env = dict(self.env)
        env.update(self.client_env)
        self.observer = subprocess.Popen(unprivileged() + [OBSERVER], env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = Lines(self.observer.stdout)
        self.lines.wait(lambda l: l == "ready")
        return self.lines

    def wait_for_devices(self):
        """Until the observer has the pointer and keyboard focus that the virtual devices bring."""
        self.lines.wait(lambda l: l == "capabilities 3")
        self.lines.wait(lambda l: l == "keyboard-enter")

    def stop(self):
        for p in (self.observer, self.proc):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.observer:
            self.lines.thread.join(5)  # the pipe ends with the observer
            self.observer.stdout.close()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)
