"""How fast "text" types on an X desktop (a private Xvfb): characters per second for
text the keymap has, for text that needs borrowed keycodes (more distinct characters
than there are keycodes to lend, so each lending waits for the one before it to be
looked up), and for one borrowed character repeated.

    SWIPEHOST_BIN=$PWD/build/swipehost /usr/bin/python3 bench/x11_text_rate.py
"""
import os
import sys
import time
from urllib.parse import quote

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import ACK, Server, frame, recv_exact, upgraded  # noqa: E402
from xserver import Xvfb  # noqa: E402

# One message must fit the program's receive buffer (4096 bytes): 500 characters of two
# UTF-8 bytes, percent-encoded, do.
COUNT = 500
CASES = [
    ("in the keymap (ASCII)", "abcdefghij" * (COUNT // 10)),
    ("borrowed, 20 distinct", "".join(chr(0x3B1 + i % 20) for i in range(COUNT))),
    ("borrowed, one repeated", "\u0436" * COUNT),
]


def main():
    x = Xvfb(1024, 768)
    srv = Server("--input", "x11", "--quiet", env={"DISPLAY": x.name})
    try:
        s = upgraded(srv.port)
        s.settimeout(120)
        for name, text in CASES:
            runs = []
            for _ in range(3):
                t = time.monotonic()
                s.sendall(frame("text " + quote(text, safe="")))
                assert recv_exact(s, 6) == ACK
                runs.append(time.monotonic() - t)
            best = sorted(runs)[1]
            print("%-24s %7.0f characters/s (median of 3, %d characters a message)" % (name, COUNT / best, COUNT))
        s.close()
    finally:
        srv.stop()
        x.stop()


if __name__ == "__main__":
    main()
