"""Ten thousand connections one after another leave nothing behind."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import ACK, Server, frame, proc_counts, recv_exact, upgraded, wait_until  # noqa: E402


class Churn(unittest.TestCase):
    def test_ten_thousand_connections_one_after_another(self):
        with Server("--input", "discard", "--quiet", "--connections", "4") as srv:
            def one():
                s = upgraded(srv.port)
                s.sendall(frame("touchmove 1,1"))
                self.assertEqual(recv_exact(s, 6), ACK)
                s.close()

            idle_fds = proc_counts(srv.proc.pid)[0]
            for _ in range(200):
                one()
            # The program closes its end after the client has seen the acknowledgement.
            self.assertTrue(wait_until(lambda: proc_counts(srv.proc.pid)[0] == idle_fds, 10), "file descriptors")
            before = proc_counts(srv.proc.pid)
            for _ in range(10000):
                one()
            wait_until(lambda: proc_counts(srv.proc.pid)[0] == idle_fds, 10)
            after = proc_counts(srv.proc.pid)
            self.assertEqual(after[0], before[0], "file descriptors")
            self.assertEqual(after[1], before[1], "threads")
            if not os.environ.get("SWIPEHOST_SANITIZE"):  # a sanitizer holds freed memory back
                self.assertLess(after[2] - before[2], 1024, "resident KiB grew")
