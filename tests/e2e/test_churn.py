"""Ten thousand connections one after another leave nothing behind."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import ACK, Server, frame, proc_counts, recv_exact, upgraded, wait_until  # noqa: E402


def open_files(pid):
    """What the process's file descriptors refer to."""
    names = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            names.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except FileNotFoundError:  # closed meanwhile
            pass
    return sorted(names)


class Churn(unittest.TestCase):
    def test_ten_thousand_connections_one_after_another(self):
        with Server("--input", "discard", "--quiet", "--connections", "4") as srv:
            def one():
                s = upgraded(srv.port)
                s.sendall(frame("touchmove 1,1"))
                self.assertEqual(recv_exact(s, 6), ACK)
                s.close()

            srv.wait_announced()
            idle_fds = open_files(srv.proc.pid)
            for _ in range(200):
                one()
            # The program closes its end after the client has seen the acknowledgement.
            self.assertTrue(wait_until(lambda: open_files(srv.proc.pid) == idle_fds, 10),
                            "open after 200 connections: %s, before: %s" % (open_files(srv.proc.pid), idle_fds))
            before = proc_counts(srv.proc.pid)
            for _ in range(10000):
                one()
            wait_until(lambda: open_files(srv.proc.pid) == idle_fds, 10)
            after = proc_counts(srv.proc.pid)
            self.assertEqual(after[0], before[0], "file descriptors")
            self.assertLessEqual(after[1], before[1], "threads")  # the start's name lookup may end meanwhile
            if not os.environ.get("SWIPEHOST_SANITIZE"):  # a sanitizer holds freed memory back
                self.assertLess(after[2] - before[2], 1024, "resident KiB grew")
