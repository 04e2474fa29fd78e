"""A private GNOME remote-desktop stack for tests: a D-Bus session bus of our own,
mutter headless with one virtual monitor, and the xdg-desktop-portal services that the
bus starts on demand (with the GNOME backend). The consent dialog is answered the way
an assistive tool would, through the accessibility bus: tick "Allow remote
interaction", press "Share"."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

import wayland_session

try:
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError):
    Atspi = None


def missing():
    for tool in ("mutter", "dbus-daemon"):
        if not shutil.which(tool):
            return tool + " is not installed"
    for path in ("/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome"):
        if not os.path.exists(path):
            return path + " is not installed"
    if Atspi is None:
        return "python3-gi with gir1.2-atspi-2.0 is missing"
    if not wayland_session.OBSERVER or not os.access(wayland_session.OBSERVER, os.X_OK):
        return "the observer client was not built"
    return None


def _find(node, role, name):
    try:
        if node.get_role_name() == role and name in (node.get_name() or "").split("\n")[0].replace("_", ""):
            return node
        for i in range(node.get_child_count()):
            hit = _find(node.get_child_at_index(i), role, name)
            if hit:
                return hit
    except Exception:  # a widget went away while we looked
        return None
    return None


class GnomeStack:
    def __init__(self, width=1280, height=800):
        self.dir = tempfile.mkdtemp(prefix="swipehost-gnome-")
        os.chmod(self.dir, 0o700)
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)
        self.bus = "unix:path=" + os.path.join(self.dir, "bus")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "XDG_RUNTIME_DIR": self.dir,
                    "XDG_CONFIG_HOME": os.path.join(self.home, ".config"), "XDG_CURRENT_DESKTOP": "GNOME",
                    "DBUS_SESSION_BUS_ADDRESS": self.bus, "WAYLAND_DISPLAY": "wayland-test", "GDK_BACKEND": "wayland",
                    "GSETTINGS_BACKEND": "memory", "NO_AT_BRIDGE": "0"}
        self.procs = []
        self.log = open(os.path.join(self.dir, "stack.log"), "wb")
        self._start(["dbus-daemon", "--session", "--nofork", "--address=" + self.bus])
        self._wait(lambda: os.path.exists(os.path.join(self.dir, "bus")), "the bus")
        self._start(["mutter", "--headless", "--wayland", "--no-x11", "--wayland-display=wayland-test",
                     "--virtual-monitor", "%dx%d" % (width, height)])
        self._wait(lambda: os.path.exists(os.path.join(self.dir, "wayland-test")), "mutter")
        # The portal services are started by the bus, with the bus's environment.
        self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.UpdateActivationEnvironment",
                  "{%s}" % ",".join("'%s':'%s'" % (k, self.env[k]) for k in
                                    ("WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_RUNTIME_DIR", "GDK_BACKEND",
                                     "HOME", "XDG_CONFIG_HOME", "GSETTINGS_BACKEND")))
        self.observer = None

    def _start(self, argv):
        p = subprocess.Popen(argv, env=self.env, cwd=self.dir, stdin=subprocess.DEVNULL, stdout=self.log,
                             stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(p)
        return p

    def _wait(self, ready, what, timeout=20):
        deadline = time.monotonic() + timeout
        while not ready():
            if time.monotonic() > deadline:
                self.stop()
                raise RuntimeError(what + " did not start")
            time.sleep(0.05)

    def call(self, dest, path, method, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method",
                               method] + list(args), env=self.env, capture_output=True, text=True, timeout=30)

    def portal_version(self):
        r = self.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                      "org.freedesktop.DBus.Properties.Get", "org.freedesktop.portal.RemoteDesktop", "version")
        return int(r.stdout.split()[1].rstrip(">,)")) if r.returncode == 0 else 0

    def pid_of(self, name):
        r = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                      name)
        return int(r.stdout.strip("()\n, ").split()[-1]) if r.returncode == 0 else None

    def client_env(self):
        return {k: self.env[k] for k in ("HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "DBUS_SESSION_BUS_ADDRESS",
                                         "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP")}

    def observe(self):
        env = dict(self.env)
        self.observer = subprocess.Popen([wayland_session.OBSERVER], env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = wayland_session.Lines(self.observer.stdout)
        self.lines.wait(lambda l: l == "ready")
        return self.lines

    def approve(self, timeout=30):
        """Ticks the dialog's box and presses Share, as soon as the dialog is there."""
        saved = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        try:
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                desktop = Atspi.get_desktop(0)
                box = _find(desktop, "check box", "Allow remote interaction")
                share = _find(desktop, "push button", "Share")
                if box and share:
                    if not box.get_state_set().contains(Atspi.StateType.CHECKED):
                        box.get_action_iface().do_action(0)
                    # The button becomes usable once the box is ticked.
                    if share.get_action_iface().do_action(0):
                        return
                time.sleep(0.2)
            raise AssertionError("no remote desktop dialog to approve")
        finally:
            if saved is None:
                os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
            else:
                os.environ["DBUS_SESSION_BUS_ADDRESS"] = saved

    def stop(self):
        if self.observer:
            if self.observer.poll() is None:
                self.observer.terminate()
                self.observer.wait(5)
            self.lines.thread.join(5)
            self.observer.stdout.close()
        # The bus's own children (the portals) go with their session.
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)
