"""Starts the real program on a free loopback port and reads what it prints."""
import os
import signal
import socket
import ssl
import subprocess
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ports import PortLease  # noqa: E402,F401  (the tests take their ports from here)
from waiting import scaled, wait_until  # noqa: E402,F401
from tls_client import tls_context  # noqa: E402

BIN = os.environ.get("SWIPEHOST_BIN", os.path.join(os.path.dirname(__file__), "../../build/swipehost"))


def make_cert(directory, name="swipehost.pem", days=30):
    """A self-signed certificate and key in one PEM file."""
    path = os.path.join(directory, name)
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", path + ".key", "-out", path + ".crt", "-days", str(days), "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
        check=True, capture_output=True)
    with open(path, "wb") as out:
        for part in (".crt", ".key"):
            with open(path + part, "rb") as f:
                out.write(f.read())
    return path


class Server:
    """The program with its own port, working directory and settings home."""

    def __init__(self, *args, cert=False, env=None, port=None, wait=True):
        """port None: a port of its own, held until the program listens (or until
        release_port() when wait is False); a number: that port; 0: no --port."""
        self.dir = tempfile.TemporaryDirectory(prefix="swipehost-e2e-")
        self.lease = PortLease() if port is None else None
        self.port = self.lease.port if self.lease else port
        if cert:
            make_cert(self.dir.name)
        e = dict(os.environ)
        e["HOME"] = self.dir.name
        e["XDG_CONFIG_HOME"] = os.path.join(self.dir.name, ".config")
        e.pop("DISPLAY", None)
        e.pop("WAYLAND_DISPLAY", None)  # no test drives the desktop it runs on
        if env:
            e.update(env)
        self.args = [BIN] + (["--port", str(self.port)] if self.port else []) + list(args)
        self.proc = subprocess.Popen(self.args, cwd=self.dir.name, env=e, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._out = bytearray()
        self._err = bytearray()
        self._lock = threading.Condition()
        self._readers = [threading.Thread(target=self._pump, args=(self.proc.stdout, self._out), daemon=True),
                         threading.Thread(target=self._pump, args=(self.proc.stderr, self._err), daemon=True)]
        for r in self._readers:
            r.start()
        if wait:
            try:
                self.wait_for(b":: waiting for client connection...")
            finally:
                self.release_port()

    def release_port(self):
        if self.lease:
            self.lease.release()

    def _pump(self, stream, buf):
        while True:
            chunk = stream.read1(65536) if hasattr(stream, "read1") else stream.read(4096)
            if not chunk:
                break
            with self._lock:
                buf.extend(chunk)
                self._lock.notify_all()

    @property
    def out(self):
        with self._lock:
            return bytes(self._out)

    @property
    def err(self):
        with self._lock:
            return bytes(self._err)

    def wait_for(self, text, count=1, timeout=10.0, start=0):
        """Waits until text appears count times in standard output (after offset start)."""
        deadline = time.monotonic() + scaled(timeout)
        with self._lock:
            while bytes(self._out[start:]).count(text) < count:
                left = deadline - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not any(r.is_alive() for r in self._readers)):
                    raise AssertionError("timed out waiting for %r x%d; output:\n%s\nstderr:\n%s" % (
                        text, count, bytes(self._out).decode(errors="replace"),
                        bytes(self._err).decode(errors="replace")))
                self._lock.wait(min(left, 0.1))

    def wait_announced(self, timeout=10.0):
        """Waits until the page addresses are printed: the last thing the start does."""
        def done():
            out = self.out
            for head in (b":: touchpad page, open it on the phone:\n", b"!! no network address found"):
                at = out.find(head)
                if at >= 0 and out.find(b"\n\n", at) >= 0:
                    return True
            return False
        if not wait_until(done, timeout):
            raise AssertionError("no page addresses printed:\n" + self.out.decode(errors="replace"))

    def stop(self, sig=signal.SIGTERM, timeout=10.0):
        self.release_port()
        if self.proc.stdout.closed:
            return self.proc.returncode
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            code = self.proc.wait(scaled(timeout))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        for r in self._readers:
            r.join(2)
        self.proc.stdout.close()
        self.proc.stderr.close()
        self.dir.cleanup()
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def proc_counts(pid):
    fds = len(os.listdir("/proc/%d/fd" % pid))
    with open("/proc/%d/status" % pid) as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    return fds, int(status["Threads"]), int(status["VmRSS"].split()[0])


def connect(port, timeout=5.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


RFC_KEY = "dGhlIHNhbXBsZSBub25jZQ=="
RFC_ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="


def upgrade_request(port, key=RFC_KEY, extra=""):
    return ("GET /chat HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s\r\n" % (port, key, extra)).encode()


def recv_until(s, marker, limit=65536):
    data = b""
    while marker not in data:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
        if len(data) > limit:
            break
    return data


def recv_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


class Batches:
    """For a test class whose cls.sock is upgraded: send() sends one message and expects its
    acknowledgement."""

    def send(self, text):
        self.sock.sendall(frame(text))
        self.assertEqual(recv_exact(self.sock, 6), ACK)


def client_hello():
    """The bytes of a TLS client's first flight (its ClientHello), made without a socket."""
    ctx = tls_context()
    inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = ctx.wrap_bio(inc, out)
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return out.read()


def upgraded(port):
    """A raw socket that has completed the RFC 6455 upgrade."""
    s = connect(port)
    s.sendall(upgrade_request(port))
    resp = recv_until(s, b"\r\n\r\n")
    assert resp.startswith(b"HTTP/1.1 101"), resp
    return s


def frame(text, mask=b"\x11\x22\x33\x44", opcode=1, fin=True):
    payload = text.encode() if isinstance(text, str) else text
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    m = 0x80 if mask is not None else 0
    if n < 126:
        head += bytes([m | n])
    elif n < 65536:
        head += bytes([m | 126]) + struct.pack(">H", n)
    else:
        head += bytes([m | 127]) + struct.pack(">Q", n)
    if mask is None:
        return head + payload
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


ACK = b"\x81\x04OK\r\n"
