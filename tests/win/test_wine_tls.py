"""TLS under Wine: what the program serves, the certificates it takes or refuses, the
accept loop, and the plain-only build."""
from wine_env import *  # noqa: F401,F403  the shared Wine fixture and its helpers
import wine_env


def setUpModule():
    wine_env.setup()


def tearDownModule():
    wine_env.teardown()


class TlsServing(unittest.TestCase):
    """The program with a self-signed swipehost.pem in its working folder."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(dir=work.name)
        make_cert(cls.dir)
        cls.program = start_program("--connections", "2", "--address", "127.0.0.1", cwd=cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()

    def test_the_program_names_its_openssl_and_announces_wss(self):
        self.assertTrue(self.program.wait_for("  https://127.0.0.1:%d/" % self.program.port), self.program.text())
        lines = self.program.lines
        self.assertTrue(any(re.match(r"OpenSSL 3\.\d+\.\d+ ", line) for line in lines), self.program.text())
        self.assertTrue(any(re.search(r"^:: bind\(.*\)  WS WSS  ", line) for line in lines), self.program.text())
        self.assertIn("  https://127.0.0.1:%d/" % self.program.port, lines)

    def test_tls_12_and_13_with_the_configured_suites_only(self):
        for args, expected in [
                (["-tls1_3"], ("TLSv1.3", "TLS_CHACHA20_POLY1305_SHA256")),
                (["-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"], ("TLSv1.3", "TLS_AES_256_GCM_SHA384")),
                (["-tls1_2"], ("TLSv1.2", "ECDHE-ECDSA-CHACHA20-POLY1305")),
                (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"], ("TLSv1.2", "ECDHE-ECDSA-AES256-GCM-SHA384")),
                (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-SHA"], ("TLSv1.2", "ECDHE-ECDSA-AES256-SHA")),
                (["-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"], None),
                (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"], None),
                (["-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"], None)]:
            with self.subTest(args=args):
                got = s_client(self.program.port, *args)
                self.assertEqual(got[:2] if got else None, expected)

    def test_wss_client_moves_the_x_pointer(self):
        place_pointer(300, 300)
        self.assertEqual(exchange(self.program.port, "touchmove 10,-5", tls=True), ["OK\r\n"])
        self.assertEqual(pointer_becomes((310, 295)), (310, 295))

    def test_the_page_over_https_is_the_page_over_http(self):
        status, body = http_get(self.program.port)
        self.assertRegex(status, r"^HTTP/1\.1 200 ")
        self.assertIn(b"<html", body.lower())
        self.assertEqual(http_get(self.program.port, tls=False), (status, body))

    def test_a_scanner_sees_what_it_sees_on_linux(self):
        out = subprocess.run(["sslscan", "--no-colour", "127.0.0.1:%d" % self.program.port], capture_output=True,
                             text=True, timeout=180).stdout
        protocols = dict(re.findall(r"^(SSLv[23]|TLSv1\.[0-3])\s+(enabled|disabled)", out, re.M))
        self.assertEqual(protocols, {"SSLv2": "disabled", "SSLv3": "disabled", "TLSv1.0": "disabled",
                                     "TLSv1.1": "disabled", "TLSv1.2": "enabled", "TLSv1.3": "enabled"}, out)
        accepted = re.findall(r"^(?:Preferred|Accepted)\s+(TLSv1\.[23])\s+\d+ bits\s+(\S+)", out, re.M)
        self.assertEqual({c for v, c in accepted if v == "TLSv1.3"},
                         {"TLS_CHACHA20_POLY1305_SHA256", "TLS_AES_256_GCM_SHA384"}, out)
        self.assertFalse([c for _, c in accepted if "AES128" in c or "AES_128" in c], out)
        preferred = re.findall(r"^Preferred\s+(TLSv1\.[23])\s+\d+ bits\s+(\S+)", out, re.M)
        self.assertEqual([c for _, c in preferred], ["TLS_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"])
        # and it still serves afterwards
        self.assertEqual(exchange(self.program.port, "touchmove 0,0", tls=True), ["OK\r\n"])


class TlsCertificates(unittest.TestCase):
    def test_an_expired_certificate_is_reported_and_used(self):
        d = tempfile.mkdtemp(dir=work.name)
        make_cert(d, expired_days_ago=3)
        p = start_program("--input", "discard", cwd=d)
        try:
            self.assertIn("certificate expired 3 days ago", p.lines, p.text())
            self.assertTrue(any(" WS WSS " in line for line in p.lines), p.text())
            self.assertEqual(s_client(p.port, "-tls1_3")[:2], ("TLSv1.3", "TLS_CHACHA20_POLY1305_SHA256"))
        finally:
            p.stop()

    def test_a_planted_openssl_cnf_is_not_read(self):
        # The library keeps the folder it was built for (OPENSSLDIR), here a path without
        # a drive: Windows takes it on the current drive, where any user can create it,
        # and Wine takes it as the build machine's own path. The file planted there would
        # narrow the key exchange to P-384 if it were read.
        with open(EXE, "rb") as f:
            built_for = re.search(rb'OPENSSLDIR: "(/[^"]*)"', f.read())
        self.assertIsNotNone(built_for, "no OPENSSLDIR without a drive in the program")
        folder = built_for.group(1).decode()
        planted = os.path.join(folder, "openssl.cnf")
        self.assertFalse(os.path.exists(planted), planted + " is there already")
        made = not os.path.isdir(folder)
        os.makedirs(folder, exist_ok=True)
        try:
            with open(planted, "w") as f:
                f.write("openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = planted\n"
                        "[planted]\nGroups = P-384\n")
            d = tempfile.mkdtemp(dir=work.name)
            make_cert(d)
            p = start_program("--input", "discard", cwd=d)
            try:
                got = s_client(p.port, "-tls1_3", "-groups", "X25519:P-384")
                self.assertIsNotNone(got, p.text())
                self.assertIn("Server Temp Key: X25519", got[2])
            finally:
                p.stop()
        finally:
            os.remove(planted)
            if made:
                os.rmdir(folder)


class AcceptLoop(unittest.TestCase):
    def test_a_burst_of_reset_connections_does_not_stop_the_server(self):
        # Each client connects and resets at once (linger 0), before or while the
        # program accepts it; the program must serve every well-behaved client after.
        p = start_program("--input", "discard", "--quiet")
        try:
            def reset_burst(count):
                for _ in range(count):
                    try:
                        s = socket.create_connection(("127.0.0.1", p.port), timeout=10)
                    except OSError:
                        return  # a server that stopped accepting leaves the backlog full
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    s.close()
            bursts = [threading.Thread(target=reset_burst, args=(50,)) for _ in range(8)]
            for t in bursts:
                t.start()
            for t in bursts:
                t.join()
            served = 0
            for _ in range(40):  # a server that stopped would make each client wait out its time
                if not serves(p.port):
                    break
                served += 1
            self.assertEqual(served, 40, p.text())
        finally:
            p.stop()


class PlainOnly(unittest.TestCase):
    def test_without_tls_a_certificate_changes_nothing(self):
        d = tempfile.mkdtemp(dir=work.name)
        make_cert(d)
        p = start_program("--input", "discard", cwd=d)
        try:
            self.assertIn("!! built without TLS: serving plain connections only", p.lines)
            self.assertFalse(any("WSS" in line for line in p.lines), p.text())
            self.assertIsNone(s_client(p.port, "-tls1_3"))
            self.assertEqual(exchange(p.port, "touchmove 0,0"), ["OK\r\n"])
        finally:
            p.stop()



# Each run holds the tests that apply to its program.
if PLAIN_RUN:
    del TlsServing, TlsCertificates
else:
    del PlainOnly
