"""The upgrade as clients see it, and the requests the listener refuses."""
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import RFC_ACCEPT, Server, connect, recv_exact, recv_until, upgrade_request  # noqa: E402


class Upgrade(unittest.TestCase):
    def test_rfc6455_exact_response(self):
        with Server("--input", "log") as srv:
            s = connect(srv.port)
            s.sendall(upgrade_request(srv.port))
            resp = recv_until(s, b"\r\n\r\n")
            expected = ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: %s\r\n\r\n" % RFC_ACCEPT).encode()
            self.assertEqual(resp, expected)
            self.assertEqual(len(resp), 129)
            s.close()
            srv.wait_for(b".fin")
            self.assertIn(b"\nWS\n", srv.out)

    def test_protocol_echo_names_the_first(self):
        with Server("--input", "log") as srv:
            s = connect(srv.port)
            s.sendall(upgrade_request(srv.port, extra="Sec-WebSocket-Protocol: chat, superchat\r\n"))
            resp = recv_until(s, b"\r\n\r\n")
            self.assertTrue(resp.endswith(b"Sec-WebSocket-Protocol: chat\r\n\r\n"), resp)

    def test_draft76_exact_response_and_messages(self):
        req = (b"GET /demo HTTP/1.1\r\nHost: example.com\r\nConnection: Upgrade\r\n"
               b"Sec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\nSec-WebSocket-Protocol: sample\r\n"
               b"Upgrade: WebSocket\r\nSec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\n"
               b"Origin: http://example.com\r\n\r\n^n:ds[4U")
        with Server("--input", "log") as srv:
            s = connect(srv.port)
            s.sendall(req)
            head = recv_until(s, b"\r\n\r\n")
            head += recv_exact(s, len(head.split(b"\r\n\r\n", 1)[0]) + 4 + 16 - len(head))
            expected = (b"HTTP/1.1 101 WebSocket Protocol Handshake\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                        b"Sec-WebSocket-Origin: http://example.com\r\nSec-WebSocket-Location: ws://example.com/\r\n"
                        b"Sec-WebSocket-Protocol: dumb-increment-protocol\r\n\r\n8jKS'y:G*Co,Wxa-")
            self.assertEqual(head, expected)
            # Two older-draft messages in one send: both run, one acknowledgement.
            s.sendall(b"\x00touchmove 3,4\xff\x00touchmove 5,6\xff")
            self.assertEqual(recv_exact(s, 6), b"\x00OK\r\n\xff")
            srv.wait_for(b"input: mouse", 2)


class Refused(unittest.TestCase):
    def _closed_quietly(self, srv, payload):
        before = len(srv.out)
        s = connect(srv.port)
        if payload:
            s.sendall(payload)
        else:
            s.shutdown(socket.SHUT_WR)
        self.assertEqual(s.recv(100), b"")
        srv.wait_for(b".fin", start=before)
        text = srv.out[before:]
        self.assertIn(b":: SYN from 127.0.0.1:", text)
        self.assertNotIn(b"Invalid", text)
        self.assertNotIn(b"HTTP", text)

    def test_post_empty_and_hello_without_certificate(self):
        hello = bytes([22, 3, 1, 0, 200, 1]) + b"\x00" * 200
        with Server("--input", "log") as srv:
            self.assertIn(b"WS  max connections", srv.out)
            for payload in (b"POST / HTTP/1.1\r\n\r\n", b"", hello):
                self._closed_quietly(srv, payload)

    def test_invalid_handshake_is_refused(self):
        with Server("--input", "log") as srv:
            s = connect(srv.port)
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n\r\n")  # an upgrade without a key
            self.assertEqual(s.recv(100), b"")
            srv.wait_for(b"Invalid or unsupported WebSocket handshake from the client!")

    def test_request_text_cannot_drive_the_terminal(self):
        with Server("--input", "log") as srv:
            s = connect(srv.port)
            s.sendall(b"GET /\x1b[2J HTTP/1.1\r\nHost: x\x1b]0;owned\x07\r\nUpgrade: websocket\r\n\r\n")
            self.assertEqual(s.recv(100), b"")
            srv.wait_for(b"Invalid or unsupported")
            self.assertNotIn(b"\x1b[2J", srv.out)
            self.assertIn(b"\\x1B[2J", srv.out)
