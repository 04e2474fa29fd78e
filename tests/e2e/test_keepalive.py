"""How long a peer that vanished without a word keeps its connection, and so its task.

The program and its peer run in a pair of network namespaces made here, joined by a veth
pair; an nftables rule in the program's namespace then drops the peer's packets, as when a
phone leaves the network. Two cases: the peer goes silent on an idle connection (the
keep-alive probes find it gone), and the peer vanishes right after a command, before it
acknowledged the program's "OK" (the retransmissions of that answer find it gone). Each
prints the measured time; the test fails when the connection outlives the bound.

Needs root (namespaces, nftables). Run alone with its figures:
    sudo SWIPEHOST_BIN=build/swipehost /usr/bin/python3 tests/e2e/test_keepalive.py -v
"""
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BIN  # noqa: E402

# The keep-alive settings end an idle dead connection after 30 s + 6 x 5 s, and the user
# timeout a connection whose data goes unacknowledged after 60 s; room for scheduling.
BOUND_SECONDS = float(os.environ.get("SWIPEHOST_KEEPALIVE_BOUND", "80"))
PORT = 8081

PEER_CLIENT = r"""
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)
s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
head = b""
while b"\r\n\r\n" not in head:
    head += s.recv(4096)
print("upgraded", flush=True)
sys.stdin.readline()  # go
m = b"\x11\x22\x33\x44"
t = b"touchmove 1,1"
s.sendall(bytes([0x81, 0x80 | len(t)]) + m + bytes(b ^ m[i % 4] for i, b in enumerate(t)))
got = head.split(b"\r\n\r\n", 1)[1]
while len(got) < 6:
    got += s.recv(4096)
print("acked" if got[:6] == b"\x81\x04OK\r\n" else "wrong %r" % got, flush=True)
sys.stdin.readline()  # held open until the test ends
"""


def run(cmd):
    subprocess.run(cmd, check=True, capture_output=True)


class NamespacePair:
    """Two network namespaces joined by a veth pair: the program's at .1, the peer's at .2."""

    def __init__(self, tag):
        self.server_ns = "shka%d%ss" % (os.getpid(), tag)
        self.peer_ns = "shka%d%sp" % (os.getpid(), tag)
        self.server_ip = "10.213.7.1"
        self.peer_ip = "10.213.7.2"
        run(["ip", "netns", "add", self.server_ns])
        run(["ip", "netns", "add", self.peer_ns])
        run(["ip", "link", "add", "shka-s", "netns", self.server_ns, "type", "veth", "peer", "name", "shka-p",
             "netns", self.peer_ns])
        for ns, dev, ip in ((self.server_ns, "shka-s", self.server_ip), (self.peer_ns, "shka-p", self.peer_ip)):
            run(["ip", "-n", ns, "addr", "add", ip + "/30", "dev", dev])
            run(["ip", "-n", ns, "link", "set", dev, "up"])
            run(["ip", "-n", ns, "link", "set", "lo", "up"])

    def in_ns(self, ns, args):
        return ["ip", "netns", "exec", ns] + args

    def drop_from_peer(self, match):
        """Drops the peer's packets that match, on their way into the program's namespace."""
        rules = ("table inet shka {\n chain input {\n  type filter hook input priority 0; policy accept;\n"
                 "  ip saddr %s %s drop\n }\n}\n" % (self.peer_ip, match))
        subprocess.run(self.in_ns(self.server_ns, ["nft", "-f", "-"]), input=rules.encode(), check=True,
                       capture_output=True)

    def remove(self):
        for ns in (self.server_ns, self.peer_ns):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)


CAN_RUN = os.geteuid() == 0 and shutil.which("nft") and shutil.which("ip")


# In CI a missing requirement is a failure, not a skip.
@unittest.skipUnless(CAN_RUN or os.environ.get("CI") == "true", "needs root, nftables and iproute2 for the namespaces")
class DeadPeer(unittest.TestCase):
    def measure(self, tag, before_command, after_command):
        net = NamespacePair(tag)
        self.addCleanup(net.remove)
        server = subprocess.Popen(net.in_ns(net.server_ns, [os.path.abspath(BIN), "--address", net.server_ip,
                                                            "--port", str(PORT), "--input", "discard",
                                                            "--connections", "2"]),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (server.poll() is None and server.terminate(), server.wait(),
                                 server.stdout.close(), server.stderr.close()))
        out = bytearray()
        seen = threading.Condition()

        def pump():
            for line in iter(server.stdout.readline, b""):
                with seen:
                    out.extend(line)
                    seen.notify_all()

        threading.Thread(target=pump, daemon=True).start()

        def wait_for(text, timeout):
            deadline = time.monotonic() + timeout
            with seen:
                while text not in out:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return False
                    seen.wait(min(left, 0.5))
            return True

        self.assertTrue(wait_for(b":: waiting for client connection...", 20), out.decode(errors="replace"))
        peer = subprocess.Popen(net.in_ns(net.peer_ns, ["/usr/bin/python3", "-c", PEER_CLIENT, net.server_ip,
                                                        str(PORT)]),
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (peer.kill(), peer.wait(), peer.stdin.close(), peer.stdout.close(),
                                 peer.stderr.close()))
        self.assertEqual(b"upgraded\n", peer.stdout.readline())
        if before_command is not None:
            net.drop_from_peer(before_command)
        peer.stdin.write(b"go\n")
        peer.stdin.flush()
        self.assertEqual(b"acked\n", peer.stdout.readline())
        if after_command is not None:
            net.drop_from_peer(after_command)
        start = time.monotonic()
        ended = wait_for(b".fin  active", BOUND_SECONDS + 60)  # whichever task took it
        took = time.monotonic() - start
        if ended:
            sys.stderr.write("\n  %s: the dead peer's connection ended after %.1f s\n" % (tag, took))
        self.assertTrue(ended, "the connection outlived %d s" % (BOUND_SECONDS + 60))
        self.assertLessEqual(took, BOUND_SECONDS)

    def test_silent_peer_on_an_idle_connection(self):
        # Everything the peer sends from now on is lost.
        self.measure("idle", None, "")

    def test_peer_gone_before_acknowledging_the_answer(self):
        # The command gets through (its segment carries the push flag); the peer's
        # acknowledgements do not, so "OK" is never acknowledged.
        self.measure("unacked", "tcp flags & psh == 0", None)


if __name__ == "__main__":
    unittest.main()
