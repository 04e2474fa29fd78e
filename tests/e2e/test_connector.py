"""The connector: the program connecting out to a server, from consecutive local ports."""
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import PortLease, Server, scaled  # noqa: E402


class Connector(unittest.TestCase):
    def test_sockets_bound_to_consecutive_ports(self):
        lsock = socket.socket()
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(8)
        lsock.settimeout(scaled(10))
        port = lsock.getsockname()[1]
        lease = PortLease(4)  # held until the program's connections are up
        first = lease.first
        srv = Server("--connect", "127.0.0.1:%d" % port, "--connections", "4", port=first, wait=False)
        try:
            peers = [lsock.accept() for _ in range(4)]
            lease.release()
            self.assertEqual(sorted(addr[1] for _, addr in peers), [first + i for i in range(4)])
            srv.wait_for(b":: connecting to server (127.0.0.1:%d)" % port)
            srv.wait_for(b"client_", 4)
            # The connector returns once every connection has ended.
            self.assertIsNone(srv.proc.poll())
            for c, _ in peers:
                c.close()
            self.assertEqual(srv.proc.wait(scaled(10)), 0)
        finally:
            lease.release()
            srv.stop()
            lsock.close()

    def test_refused_connect_stops_the_rest(self):
        with PortLease() as lease:  # bound, but nothing listens there
            self.refused_by(lease.port)

    def refused_by(self, port):
        srv = Server("--connect", "127.0.0.1:%d" % port, "--connections", "3", port=0, wait=False)
        try:
            self.assertEqual(srv.proc.wait(scaled(10)), 0)
            srv.wait_for(b"connect(tasks[i]->so, (sockaddr *) &addr_remote, addr_remote_size)")
            self.assertEqual(srv.out.count(b"^ERROR"), 1)  # the first refusal stops tasks 1 and 2
        finally:
            srv.stop()
