#!/usr/bin/env python3
"""Starts the loopback test server.

  python3 tests/server/run_server.py [--port N] [--control-port N] [--tls ca|self-signed|wrong-host|expired|none]
                                     [--sample] [--fixture FILE] [--cert-dir DIR] [--port-file PATH]

Prints one line "korvex-server port=N control_port=M scheme=http|https" when it is ready and, with
--port-file, writes the same values as shell-sourceable lines (port=N, control_port=M, scheme=..., ...)
into that file, atomically. Runs until SIGTERM or SIGINT. The certificate directory comes from
--cert-dir, else the environment variable KVX_TEST_CERTS; it is filled by scripts/make-test-certs
when certificates are missing.
"""

import argparse
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from korvex_server import fixtures  # noqa: E402
from korvex_server.certs import CertError  # noqa: E402
from korvex_server.soap import SoapFault  # noqa: E402
from korvex_server.server import KorvexServer  # noqa: E402


def main(argv=None):
    p = argparse.ArgumentParser(description="Korvex loopback test server")
    p.add_argument("--port", type=int, default=0, help="service port (0: ephemeral)")
    p.add_argument("--control-port", type=int, default=0, help="control port (0: ephemeral)")
    p.add_argument("--tls", default="none", choices=["none", "ca", "self-signed", "wrong-host", "expired"])
    p.add_argument("--cert-dir", default=os.environ.get("KVX_TEST_CERTS"))
    p.add_argument("--sample", action="store_true", help="seed the demo mailbox")
    p.add_argument("--fixture", help="JSON fixture file to seed")
    p.add_argument("--port-file", help="write the chosen ports here")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args(argv)

    if args.tls != "none" and not args.cert_dir:
        p.error("--tls needs --cert-dir or KVX_TEST_CERTS")
    if args.cert_dir:
        args.cert_dir = os.path.abspath(args.cert_dir)
    fixture = {"accounts": []}
    if args.sample:
        fixture = fixtures.load_file("sample")
    if args.fixture:
        extra = fixtures.load_file(args.fixture)
        fixture = {"server": dict(fixture.get("server", {}), **extra.get("server", {})),
                   "accounts": fixture.get("accounts", []) + extra.get("accounts", []),
                   "gal": fixture.get("gal", []) + extra.get("gal", [])}
    try:
        server = KorvexServer(port=args.port, tls=args.tls, cert_dir=args.cert_dir, fixture=fixture,
                              control_port=args.control_port, verbose=args.verbose).start()
    except (fixtures.FixtureError, SoapFault, KeyError, ValueError) as e:
        print("korvex-server: bad fixture: %s" % getattr(e, "reason", e), file=sys.stderr)
        return 2
    except (CertError, OSError) as e:
        print("korvex-server: cannot start: %s" % e, file=sys.stderr)
        return 3
    info = server.info()
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            for k in ("port", "control_port", "alt_port", "proxy_port", "scheme", "host", "tls", "cert_dir"):
                f.write("%s=%s\n" % (k, info[k]))
        os.replace(tmp, args.port_file)
    print("korvex-server port=%d control_port=%d scheme=%s" % (info["port"], info["control_port"], info["scheme"]),
          flush=True)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    signal.signal(signal.SIGINT, lambda *a: done.set())
    while not done.wait(0.5):
        pass
    server.stop()
    if args.port_file:
        try:
            os.unlink(args.port_file)
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
