"""A forwarding HTTP proxy with Basic authentication on its own port, and the PAC file naming it.

Requests with an absolute URI are forwarded (one upstream connection each, closed after the
answer); CONNECT opens a tunnel. Until a request carries "Proxy-Authorization: Basic" with the
proxy's user and password it is answered 407. A relative "GET /proxy.pac" is the PAC file that
names this proxy for every URL, "GET /notpac.pac" a body that is no PAC. Every request is
recorded (method, target, whether it was authorised, the agent), never its credentials.
"""

import base64
import hmac
import http.server
import select
import socket
import threading
import time
from urllib.parse import urlsplit

DEFAULT_USER = "proxy-user"
DEFAULT_PASSWORD = "proxy-secret"
MAX_RECORDS = 2000


class ProxyState:
    def __init__(self):
        self.lock = threading.Lock()
        self.user = DEFAULT_USER
        self.password = DEFAULT_PASSWORD
        self.records = []
        self.seq = 0

    def reset(self):
        with self.lock:
            self.user, self.password = DEFAULT_USER, DEFAULT_PASSWORD
            self.records = []

    def authorised(self, header):
        scheme, _, value = (header or "").partition(" ")
        if scheme.lower() != "basic":
            return False
        try:
            user, _, password = base64.b64decode(value.strip(), validate=True).decode("utf-8").partition(":")
        except (ValueError, UnicodeDecodeError):
            return False
        with self.lock:
            return hmac.compare_digest(user.encode(), self.user.encode()) and \
                hmac.compare_digest(password.encode(), self.password.encode())

    def record(self, method, target, authorised, agent):
        with self.lock:
            self.seq += 1
            self.records.append({"seq": self.seq, "time": time.time(), "method": method, "target": target,
                                 "authorized": authorised, "agent": agent})
            del self.records[:-MAX_RECORDS]

    def since(self, seq=0, agent=None):
        with self.lock:
            return [dict(r) for r in self.records if r["seq"] > seq and (agent is None or agent in r["agent"])]


def pac_text(port):
    # The proxy by name: a proxy on the server's own address is not told apart from the server by
    # every WinHTTP, which then sends it relative paths.
    return ('function FindProxyForURL(url, host) {\n  return "PROXY localhost:%d";\n}\n' % port).encode("ascii")


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KorvexTestProxy/1.0"
    sys_version = ""
    timeout = 120

    def log_message(self, fmt, *args):
        if self.server.app.verbose:
            super().log_message(fmt, *args)

    @property
    def state(self):
        return self.server.app.proxy_state

    def _plain(self, status, body, ctype="text/html", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def _read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        chunks = []
        while n > 0:
            b = self.rfile.read(min(n, 256 * 1024))
            if not b:
                raise ConnectionError("body ended early")
            chunks.append(b)
            n -= len(b)
        return b"".join(chunks)

    def _check(self, target):
        ok = self.state.authorised(self.headers.get("Proxy-Authorization"))
        self.state.record(self.command, target, ok, self.headers.get("User-Agent") or "")
        if not ok:
            self._read_body()
            self._plain(407, b"<html><head><title>Error 407 Proxy Authentication Required</title></head></html>",
                        headers=[("Proxy-Authenticate", 'Basic realm="korvex-proxy"')])
        return ok

    def do_CONNECT(self):
        if not self._check(self.path):
            return
        host, _, port = self.path.rpartition(":")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=30)
        except (OSError, ValueError):
            return self._plain(502, b"<html><head><title>Error 502 Bad Gateway</title></head></html>")
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self._pump(self.connection, upstream)
        self.close_connection = True

    @staticmethod
    def _pump(a, b):
        socks = [a, b]
        try:
            while True:
                ready, _, broken = select.select(socks, [], socks, 120)
                if broken or not ready:
                    return
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (b if s is a else a).sendall(data)
        except OSError:
            return
        finally:
            b.close()

    def _forward(self):
        if not self.path.startswith("http://"):
            if self.command == "GET" and self.path == "/proxy.pac":
                return self._plain(200, pac_text(self.server.server_address[1]), "application/x-ns-proxy-autoconfig")
            if self.command == "GET" and self.path == "/notpac.pac":
                return self._plain(200, b"this is no proxy configuration", "application/x-ns-proxy-autoconfig")
            return self._plain(400, b"<html><head><title>Error 400 absolute URI needed</title></head></html>")
        if not self._check(self.path):
            return
        body = self._read_body()
        url = urlsplit(self.path)
        path = url.path + ("?" + url.query if url.query else "")
        lines = ["%s %s HTTP/1.1" % (self.command, path or "/")]
        for k, v in self.headers.items():
            if k.lower() in ("proxy-authorization", "proxy-connection", "connection", "keep-alive"):
                continue
            lines.append("%s: %s" % (k, v))
        lines.append("Connection: close")
        try:
            upstream = socket.create_connection((url.hostname, url.port or 80), timeout=120)
        except OSError:
            return self._plain(502, b"<html><head><title>Error 502 Bad Gateway</title></head></html>")
        try:
            upstream.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)
            head, rest = self._upstream_head(upstream)
            self.wfile.write(head + rest)
            while True:
                data = upstream.recv(256 * 1024)
                if not data:
                    break
                self.wfile.write(data)
            self.wfile.flush()
        except OSError:
            pass
        finally:
            upstream.close()
        self.close_connection = True

    @staticmethod
    def _upstream_head(upstream):
        """The upstream answer's head, saying that this connection closes after it (the client
        must not send its next request on a connection the proxy is closing), and what followed
        it in the same reads."""
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = upstream.recv(64 * 1024)
            if not chunk:
                return data, b""
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        kept = [lines[0]] + [l for l in lines[1:] if l.split(b":", 1)[0].strip().lower()
                             not in (b"connection", b"keep-alive", b"proxy-connection")]
        kept += [b"Connection: close", b"Proxy-Connection: close"]
        return b"\r\n".join(kept) + b"\r\n\r\n", rest

    do_GET = do_POST = do_PUT = do_DELETE = _forward
