"""The test server: service port (HTTP or HTTPS) and a plain-HTTP control port on 127.0.0.1."""

import sys
import threading

from . import certs, control, fixtures, proxy, rest, signon
from .handlers import dispatch
from .mime import Spool
from .model import Directory
from .soap import CONTENT_TYPE, SoapFault, envelope, fault_xml, local, parse_envelope
from .transport import Answer, Injector, Recorder, Server, ServiceHandler, html_error, serve_in_thread

DEFAULT_VERSION = "8.8.15_GA_3869"


class SoapRoute:
    soap = True

    def __init__(self, app, method):
        self.app = app
        self.method = method

    def prepare(self, data):
        try:
            req = parse_envelope(data)
        except SoapFault as f:
            return None, f
        return (local(req.calls[0]) if req.calls else None), req

    def run(self, handler, body, size, prepared):
        if self.method != "POST":
            return Answer(405, html_error(405, "method not allowed"), "text/html", [("Allow", "POST")])
        if isinstance(prepared, SoapFault):
            return self.fault(prepared.code, prepared.reason, 500, [])
        admin = handler.path.startswith("/service/admin/soap")
        status, data, _, _ = dispatch(self.app.directory, prepared, rest.cookie_token(handler.headers), admin)
        return Answer(status, data, CONTENT_TYPE, xml=True)

    def fault(self, code, reason, status, headers):
        return Answer(status, envelope(fault_xml(SoapFault(code, reason))), CONTENT_TYPE, headers, xml=True)


class RestRoute(SoapRoute):
    soap = False

    def __init__(self, app, method, fn):
        super().__init__(app, method)
        self.fn = fn

    def run(self, handler, body, size, prepared):
        return self.fn(handler, body, size)


class KorvexServer:
    def __init__(self, port=0, tls=None, cert_dir=None, fixture=None, control_port=0, verbose=False,
                 host="127.0.0.1"):
        self.host = host
        self.want_port = port
        self.want_control_port = control_port
        self.tls = None if tls in (None, "none") else tls
        self.start_tls = self.tls
        self.cert_dir = cert_dir
        self.verbose = verbose
        self.start_fixture = fixture or {}
        self.injector = Injector()
        self.proxy_state = proxy.ProxyState()
        self.recorder = Recorder()
        self.spool = Spool()
        self.directory = None
        self.reset()
        self.service = None
        self.alt_service = None
        self.proxy = None
        self.control = None
        self._threads = []

    # --- state ------------------------------------------------------------------------------
    def reset(self, fixture=None):
        """Drops every account, session, upload, injection and record; loads the fixture."""
        fresh = Directory(self.spool, DEFAULT_VERSION, self.host)
        fixtures.apply(fresh, fixture if fixture is not None else self.start_fixture)
        old = self.directory
        if old is not None:
            with old.lock:
                self.directory = fresh
        else:
            self.directory = fresh
        self.injector.clear()
        self.recorder.clear()
        self.proxy_state.reset()
        self.certauth_account = None
        if getattr(self, "service", None) is not None and self.tls != self.start_tls:
            self.set_tls_variant(self.start_tls)

    def set_tls_variant(self, variant):
        """Serves the variant's certificate from the next handshake on (a TLS server only)."""
        if not self.start_tls:
            raise certs.CertError("the server speaks plain HTTP")
        context = certs.server_context(variant, self.cert_dir)
        self.tls = variant
        self.service.set_tls_context(context)
        self.alt_service.set_tls_context(context)

    def log(self, text):
        print("korvex-server: %s" % text, file=sys.stderr, flush=True)

    def route(self, method, path):
        if path.startswith("/service/soap") or path.startswith("/service/admin/soap"):
            rest_of = path.split("?", 1)[0]
            if rest_of in ("/service/soap", "/service/admin/soap") or rest_of.startswith(("/service/soap/",
                                                                                              "/service/admin/soap/")):
                return SoapRoute(self, method)
        if path.startswith("/service/upload") and method == "POST":
            return RestRoute(self, method, lambda h, b, s: rest.upload(self, h, b, s))
        if path.startswith("/service/user/") and method == "GET":
            return RestRoute(self, method, lambda h, b, s: rest.download(self, h))
        if method == "GET" and path.split("?", 1)[0] == "/service/spnego":
            return RestRoute(self, method, lambda h, b, s: signon.spnego(self, h))
        if method == "GET" and path.split("?", 1)[0] == "/certauth":
            return RestRoute(self, method, lambda h, b, s: signon.certauth(self, h))
        if method == "GET" and path.split("?", 1)[0] in ("/home/~/", "/home/~"):
            return RestRoute(self, method, lambda h, b, s: rest.note(self, h))
        if method == "GET" and path.startswith("/home/~/Briefcase/"):
            return RestRoute(self, method, lambda h, b, s: signon.briefcase(self, h))
        return RestRoute(self, method, lambda h, b, s: Answer(404, html_error(404, "not found"), "text/html"))

    # --- life ------------------------------------------------------------------------------
    def start(self):
        ctx = certs.server_context(self.tls, self.cert_dir) if self.tls else None
        self.service = Server((self.host, self.want_port), ServiceHandler, self, ctx)
        # The port a client-certificate sign-in redirects to serves the same mailboxes.
        self.alt_service = Server((self.host, 0), ServiceHandler, self, ctx)
        self.proxy = Server((self.host, 0), proxy.ProxyHandler, self)
        self.control = Server((self.host, self.want_control_port), control.ControlHandler, self)
        self._threads = [serve_in_thread(self.service, "kvx-service"), serve_in_thread(self.alt_service, "kvx-alt"),
                         serve_in_thread(self.proxy, "kvx-proxy"), serve_in_thread(self.control, "kvx-control")]
        return self

    def stop(self):
        servers = [s for s in (self.service, self.alt_service, self.proxy, self.control) if s is not None]
        stoppers = [threading.Thread(target=s.shutdown) for s in servers]
        for t in stoppers:
            t.start()
        for t in stoppers:
            t.join(timeout=5)
        for s in servers:
            s.close_all()
            s.server_close()
        for t in self._threads:
            t.join(timeout=5)
        self.spool.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self.service.server_address[1]

    @property
    def alt_port(self):
        return self.alt_service.server_address[1]

    @property
    def proxy_port(self):
        return self.proxy.server_address[1]

    @property
    def control_port(self):
        return self.control.server_address[1]

    @property
    def scheme(self):
        return "https" if self.tls else "http"

    def info(self):
        return {"port": self.port, "control_port": self.control_port, "alt_port": self.alt_port,
                "proxy_port": self.proxy_port, "scheme": self.scheme,
                "host": self.host, "tls": self.tls or "none", "cert_dir": self.cert_dir or ""}


def run_forever(server, stop_event=None):
    stop_event = stop_event or threading.Event()
    try:
        while not stop_event.wait(0.5):
            pass
    except KeyboardInterrupt:
        pass
