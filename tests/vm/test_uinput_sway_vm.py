"""The uinput backend's devices reach a Wayland client as real ones: inside the VM, udev
tags them, sway (headless output, libinput input, seatd for the seat) takes them, and the
observer client sees the events. Pointer acceleration is flat so positions are exact."""
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import vm  # noqa: E402

DRIVE = os.environ.get("SWIPEHOST_UINPUT_VM_DRIVE", "")
OBSERVER = os.environ.get("SWIPEHOST_WAYLAND_OBSERVER", "")
PROGRAMS = ["/usr/bin/sway", "/usr/sbin/seatd", "/usr/bin/setpriv", "/usr/bin/udevadm"]


def missing():
    why = vm.missing()
    if why:
        return why
    for p in PROGRAMS:
        if not os.path.exists(p):
            return p + " is missing (sway, seatd, util-linux, udev)"
    for p in (DRIVE, OBSERVER):
        if not p or not os.path.exists(p):
            return "the drive program or the observer client was not built"
    return None


WHY_NOT = missing()
if WHY_NOT and os.environ.get("CI") == "true":
    raise SystemExit("vm_uinput_sway cannot run on CI: " + WHY_NOT)

SWAY_CONFIG = b"""xwayland disable
output * resolution 1280x800 position 0 0
default_border none
input * accel_profile flat
input * pointer_accel 0
"""

SCRIPT = b"""
B=/bin/busybox
$B mkdir -p /run/udev /tmp
$B mount -t tmpfs tmpfs /run
$B mount -t tmpfs tmpfs /tmp
$B mkdir -p /dev/shm
$B mount -t tmpfs tmpfs /dev/shm
$B mkdir -p /run/udev /tmp/xdg
$B chown 1000:1000 /tmp/xdg
$B chmod 700 /tmp/xdg
/lib/systemd/systemd-udevd --daemon > /dev/ttyS0 2>&1
/usr/bin/udevadm trigger --action=add
/usr/bin/udevadm settle
/drive > /tmp/drive.log 2>&1 &
for i in $($B seq 100); do $B grep -q created /tmp/drive.log && break; $B sleep 0.1; done
/usr/bin/udevadm settle
/usr/sbin/seatd -u u -g u > /dev/ttyS0 2>&1 &
for i in $($B seq 100); do [ -S /run/seatd.sock ] && break; $B sleep 0.1; done
export XDG_RUNTIME_DIR=/tmp/xdg HOME=/tmp/xdg WLR_BACKENDS=headless,libinput WLR_RENDERER=pixman
export LIBSEAT_BACKEND=seatd XKB_CONFIG_ROOT=/usr/share/X11/xkb
/usr/bin/setpriv --reuid=1000 --regid=1000 --clear-groups /usr/bin/sway -c /sway.conf > /dev/ttyS0 2>&1 &
for i in $($B seq 900); do [ -S /tmp/xdg/wayland-1 ] && break; $B sleep 0.1; done
WAYLAND_DISPLAY=wayland-1 /usr/bin/setpriv --reuid=1000 --regid=1000 --clear-groups /observer > /tmp/obs.log 2>&1 &
for i in $($B seq 900); do $B grep -q keyboard-enter /tmp/obs.log && break; $B sleep 0.1; done
$B touch /tmp/go
for i in $($B seq 900); do [ -e /tmp/sent ] && break; $B sleep 0.1; done
$B sleep 1
$B cat /tmp/drive.log /tmp/obs.log > /dev/ttyS1
echo done > /dev/ttyS1
"""


@unittest.skipIf(WHY_NOT, WHY_NOT)
class SwayInAVm(unittest.TestCase):
    def test_uinput_devices_reach_the_client(self):
        entries = vm.files(*PROGRAMS, "/usr/share/X11/xkb", "/lib/udev/rules.d", "/lib/systemd/systemd-udevd",
                           "/usr/share/libinput")
        entries += [("drive", 0o100755, vm.read(DRIVE)), ("observer", 0o100755, vm.read(OBSERVER)),
                    ("sway.conf", 0o100644, SWAY_CONFIG),
                    ("etc", 0o40755, None), ("etc/passwd", 0o100644, b"root:x:0:0::/:/bin/sh\nu:x:1000:1000::/tmp/xdg:/bin/sh\n"),
                    ("etc/group", 0o100644, b"root:x:0:\nu:x:1000:\n")]
        out, console = vm.boot(entries, SCRIPT, timeout=300, memory=768)
        lines = out.replace("\r", "").splitlines()
        self.assertIn("done", lines, "console:\n" + console[-4000:] + "\noutput:\n" + out)
        self.assertIn("created", lines, out)
        events = [l for l in lines if l.split(" ")[0] in ("motion", "button", "axis", "axis-discrete", "key",
                                                          "modifiers")]
        self.assertIn("motion 410.00 295.00", events, out)
        after = events[events.index("motion 410.00 295.00") + 1:]
        detail = "\n".join(lines) + "\nconsole:\n" + console[-3000:]
        # Each device's events in order; the seat announces the modifiers once when our
        # keyboard becomes the active one.
        pointer = [e for e in after if e.split()[0] in ("button", "axis", "axis-discrete")]
        keyboard = [e for e in after if e.split()[0] in ("key", "modifiers")]
        if keyboard[:1] == ["modifiers 0 0 0 0"]:
            keyboard = keyboard[1:]
        self.assertEqual(pointer, ["button 272 1", "button 272 0", "axis-discrete 0 -1", "axis 0 -15.00"], detail)
        self.assertEqual(keyboard, ["key 29 1", "modifiers 4 0 0 0", "key 46 1", "key 46 0", "key 29 0",
                                    "modifiers 0 0 0 0"], detail)

if __name__ == "__main__":
    unittest.main()
