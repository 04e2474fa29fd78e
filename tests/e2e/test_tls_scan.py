"""The TLS configuration as an outside scanner sees it."""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Server  # noqa: E402

CIPHER_LIST = "CHACHA20:ECDHE+AESGCM:ECDHE+SHA384:ECDHE+SHA1:!CAMELLIA:!AES128"
TLS13_SUITES = {"TLS_CHACHA20_POLY1305_SHA256", "TLS_AES_256_GCM_SHA384"}


@unittest.skipUnless(shutil.which("sslscan"), "needs sslscan")
class Scan(unittest.TestCase):
    def test_only_tls12_and_tls13_with_the_configured_suites(self):
        allowed12 = set(subprocess.run(["openssl", "ciphers", "-tls1_2", CIPHER_LIST], capture_output=True,
                                       text=True, check=True).stdout.strip().split(":"))
        with Server("--input", "discard", "--quiet", cert=True) as srv:
            out = subprocess.run(["sslscan", "--no-colour", "127.0.0.1:%d" % srv.port], capture_output=True,
                                 text=True, timeout=120).stdout
        protocols = dict(re.findall(r"^(SSLv[23]|TLSv1\.[0-3])\s+(enabled|disabled)", out, re.M))
        self.assertEqual(protocols, {"SSLv2": "disabled", "SSLv3": "disabled", "TLSv1.0": "disabled",
                                     "TLSv1.1": "disabled", "TLSv1.2": "enabled", "TLSv1.3": "enabled"}, out)
        accepted = re.findall(r"^(?:Preferred|Accepted)\s+(TLSv1\.[23])\s+\d+ bits\s+(\S+)", out, re.M)
        got13 = {c for v, c in accepted if v == "TLSv1.3"}
        got12 = {c for v, c in accepted if v == "TLSv1.2"}
        self.assertEqual(got13, TLS13_SUITES, out)
        self.assertTrue(got12, out)
        self.assertLessEqual(got12, allowed12, out)
        self.assertFalse([c for c in got12 | got13 if "AES128" in c or "AES_128" in c], out)
        # the server's preference comes first: ChaCha20 for both versions
        preferred = re.findall(r"^Preferred\s+(TLSv1\.[23])\s+\d+ bits\s+(\S+)", out, re.M)
        self.assertEqual([c for _, c in preferred], ["TLS_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"])


if __name__ == "__main__":
    unittest.main()
