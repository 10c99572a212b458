"""Test certificates: made by scripts/make-test-certs, chosen per TLS variant."""

import os
import shutil
import ssl
import subprocess

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
MAKE_CERTS = os.path.join(REPO, "scripts", "make-test-certs")

VARIANTS = {
    "ca": "server",
    "self-signed": "selfsigned",
    "wrong-host": "wronghost",
    "expired": "expired",
}


class CertError(RuntimeError):
    pass


def openssl_available():
    return shutil.which("openssl") is not None and os.path.exists(MAKE_CERTS)


def ensure(cert_dir):
    """Makes the certificates in cert_dir when some are missing; returns the directory."""
    wanted = ["ca.pem"] + ["%s.pem" % v for v in VARIANTS.values()]
    if all(os.path.exists(os.path.join(cert_dir, w)) for w in wanted):
        return cert_dir
    if not openssl_available():
        raise CertError("certificates missing in %s and no openssl to make them" % cert_dir)
    r = subprocess.run(["bash", MAKE_CERTS, cert_dir], capture_output=True, text=True)
    if r.returncode != 0:
        raise CertError("make-test-certs failed: %s" % r.stderr.strip())
    return cert_dir


def server_context(variant, cert_dir):
    if variant not in VARIANTS:
        raise CertError("unknown TLS variant %r (one of: %s)" % (variant, ", ".join(VARIANTS)))
    base = os.path.join(ensure(cert_dir), VARIANTS[variant])
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(base + ".pem", base + ".key")
    return ctx


def client_context(cert_dir):
    """A client context that trusts the test CA (for tests written in Python)."""
    ctx = ssl.create_default_context(cafile=os.path.join(cert_dir, "ca.pem"))
    return ctx
