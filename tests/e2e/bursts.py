"""Bursts of misbehaving connections and a count of the well-behaved clients served
afterwards, for any running program reachable at host:port (Linux or under Wine)."""
import socket
import struct
import time

from harness import ACK, frame, recv_exact, recv_until, upgrade_request


def reset_close(s):
    """Closes with a reset (SO_LINGER 0), which leaves no TIME_WAIT on the client's port."""
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def reset_burst(port, count, host="127.0.0.1"):
    """count connections, each reset by its client right after the connect."""
    for _ in range(count):
        s = socket.socket()
        try:
            s.connect((host, port))
        except OSError:
            pass
        reset_close(s)


def served(port, count, host="127.0.0.1", timeout=10.0, command="touchmove 1,1"):
    """How many of count clients, one after another, get the upgrade and the
    acknowledgement of one command."""
    ok = 0
    for _ in range(count):
        try:
            s = socket.create_connection((host, port), timeout=timeout)
        except OSError:
            continue
        try:
            s.sendall(upgrade_request(port))
            if recv_until(s, b"\r\n\r\n").startswith(b"HTTP/1.1 101"):
                s.sendall(frame(command))
                if recv_exact(s, len(ACK)) == ACK:
                    ok += 1
        except OSError:
            pass
        reset_close(s)
    return ok


def served_at_once(port, count, host="127.0.0.1", timeout=5.0):
    """How many of count clients connected at the same time are upgraded and get the
    acknowledgement while all of them stay open: one for every task still serving."""
    socks = []
    try:
        for _ in range(count):
            s = socket.create_connection((host, port), timeout=timeout)
            socks.append(s)
            s.sendall(upgrade_request(port))
        ok = 0
        for s in socks:
            try:
                if recv_until(s, b"\r\n\r\n").startswith(b"HTTP/1.1 101"):
                    s.sendall(frame("touchmove 1,1"))
                    if recv_exact(s, len(ACK)) == ACK:
                        ok += 1
            except OSError:
                pass
        return ok
    finally:
        for s in socks:
            reset_close(s)


def held(port, count, host="127.0.0.1"):
    """count connections that send nothing, left open for the caller to close."""
    socks = []
    for _ in range(count):
        s = socket.socket()
        s.settimeout(5)
        s.connect((host, port))
        socks.append(s)
    return socks


def wait_until(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()
