"""TCP ports for a program under test.

A port is taken from outside the ephemeral range, so connections that clients of earlier
tests left in TIME_WAIT cannot be on it; it is bound with SO_REUSEADDR, so a server's own
TIME_WAIT on it does not block it either (the program binds the same way); and it is held,
together with a lock file that keeps other tests of the same run off it, until the program
has started. The C++ tests take ports the same way (port_lease.h).
"""
import errno
import fcntl
import os
import random
import socket
import tempfile

LOCK_DIR = os.path.join(tempfile.gettempdir(), "swipehost-test-ports")


def candidate_range():
    """The ports a lease is chosen from: below the ephemeral range, or above it when there
    is too little room below."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
    except (OSError, ValueError):
        low, high = 32768, 60999
    if low - 10000 >= 1000:
        return 10000, low - 1
    if 65535 - high >= 1000:
        return high + 1, 65535
    return 1024, 65535


def _lock_file(port):
    os.makedirs(LOCK_DIR, exist_ok=True)
    try:
        os.chmod(LOCK_DIR, 0o1777)
    except OSError:
        pass
    fd = os.open(os.path.join(LOCK_DIR, str(port)), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        return None
    return fd


class PortLease:
    """count consecutive ports, bound on every address and locked until release()."""

    def __init__(self, count=1, attempts=500):
        low, high = candidate_range()
        rng = random.Random(os.getpid() ^ int.from_bytes(os.urandom(4), "little"))
        for _ in range(attempts):
            first = rng.randint(low, high - count + 1)
            self._socks, self._locks = [], []
            if self._take(first, count):
                self.first = first
                return
            self.release()
        raise AssertionError("no run of %d free ports in %d-%d after %d tries" % (count, low, high, attempts))

    def _take(self, first, count):
        for port in range(first, first + count):
            lock = _lock_file(port)
            if lock is None:
                return False
            self._locks.append(lock)
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self._socks.append(s)
            try:
                s.bind(("0.0.0.0", port))
            except OSError as e:
                if e.errno != errno.EADDRINUSE:
                    raise
                return False  # something listens there
        return True

    @property
    def port(self):
        return self.first

    def release(self):
        for s in getattr(self, "_socks", []):
            s.close()
        for fd in getattr(self, "_locks", []):
            os.close(fd)
        self._socks, self._locks = [], []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()
