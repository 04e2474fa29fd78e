"""The desktop's .local name in the printed address and the QR code, when the system's
resolver says it is this machine. Each case runs the program in namespaces of its own:
its own host name, a network with one address (a veth pair), and its own hosts file,
resolver settings and name-service order bound over the machine's for it alone."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from support import BIN, main_or_skip, program_env
from test_page import decode_qr

ADDRESS = "198.51.100.7"
PORT = 8081
# A DNS server that takes every query and never answers.
SILENT_DNS = ("import socket, time; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
              "s.bind(('127.0.0.1', 53)); open('dns-ready', 'w').close(); time.sleep(3600)")

SCRIPT = r"""
set -e
for f in hosts resolv.conf nsswitch.conf; do mount --bind "$PWD/$f" "/etc/$f"; done
hostname "$HOST_NAME"
ip link set lo up
ip link add v0 type veth peer name v1
ip addr add {address}/24 dev v0
ip link set v1 up
ip link set v0 up
if [ -n "$SILENT_DNS" ]; then
  /usr/bin/python3 -c "$SILENT_DNS" &
  while [ ! -e dns-ready ]; do sleep 0.05; done
fi
exec "$@"
""".format(address=ADDRESS)


def unshare_args():
    args = ["unshare", "--mount", "--uts", "--net", "--fork"]
    if os.geteuid() != 0:
        args.append("--map-root-user")
    return args


def namespaces_work():
    r = subprocess.run(unshare_args() + ["sh", "-c", "ip link add v0 type veth peer name v1"], capture_output=True,
                       timeout=30)
    return r.returncode == 0


def run_in_namespaces(host_name, hosts, silent_dns, *flags):
    """The program's standard output once it has printed the page's address and QR code."""
    with tempfile.TemporaryDirectory(prefix="swipehost-mdns-") as d:
        with open(os.path.join(d, "hosts"), "w") as f:
            f.write("127.0.0.1 localhost\n" + hosts)
        with open(os.path.join(d, "resolv.conf"), "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:3\n")
        with open(os.path.join(d, "nsswitch.conf"), "w") as f:
            f.write("hosts: files dns\n")
        env = program_env(d)
        env["HOST_NAME"] = host_name
        env["SILENT_DNS"] = SILENT_DNS if silent_dns else ""
        cmd = unshare_args() + ["sh", "-c", SCRIPT, "sh", BIN, "--port", str(PORT), "--input", "discard"] + list(flags)
        p = subprocess.Popen(cmd, cwd=d, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, start_new_session=True)
        out = bytearray()
        done = threading.Event()

        def pump():
            for chunk in iter(lambda: p.stdout.read1(65536), b""):
                out.extend(chunk)
                # The QR code ends with its bottom half-row and an empty line.
                if b"\xe2\x96\x80\n\n" in out:
                    done.set()
            done.set()

        reader = threading.Thread(target=pump, daemon=True)
        reader.start()
        done.wait(20)
        os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        reader.join(5)
        p.stdout.close()
        return bytes(out)


def page_lines(out):
    text = out.decode(errors="replace")
    block = text.split(":: touchpad page, open it on the phone:\n", 1)[1].split("\n\n", 1)[0]
    return [line.strip() for line in block.splitlines()]


class LocalName(unittest.TestCase):
    def test_the_name_is_announced_only_when_it_points_here(self):
        numeric = "http://%s:%d/" % (ADDRESS, PORT)
        rows = [
            # host name, hosts file, silent DNS, flags, printed addresses (the first in the QR code)
            ("deskname.lan", "%s deskname.local\n" % ADDRESS, False, ["--secret", "Tk-1-long"],
             ["http://deskname.local:%d/#k=Tk-1-long" % PORT, numeric + "#k=Tk-1-long"]),
            ("deskname", "203.0.113.9 deskname.local\n", False, [], [numeric]),
            # Nothing answers for the name: the start goes on after a short wait.
            ("deskname", "", True, [], [numeric]),
        ]
        for host_name, hosts, silent, flags, expected in rows:
            with self.subTest(host_name=host_name, hosts=hosts, silent_dns=silent):
                out = run_in_namespaces(host_name, hosts, silent, *flags)
                self.assertIn(b":: touchpad page", out, out.decode(errors="replace"))
                self.assertEqual(page_lines(out), expected)
                self.assertEqual(decode_qr(out), expected[0])


if __name__ == "__main__":
    for tool in ("unshare", "ip", "zbarimg"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            sys.exit(77)
    if not namespaces_work():
        print("skipped: no namespaces with a veth pair can be made here (neither root nor user namespaces)")
        sys.exit(77)
    main_or_skip(unittest.main, files=(BIN,))
