"""The TLS client side the tests speak: it takes the program's self-signed certificates."""
import ssl


def tls_context():
    """A client context that checks neither the certificate nor the host name."""
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx
