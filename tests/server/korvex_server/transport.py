"""HTTP/1.1 with keep-alive over plain TCP or TLS, with recorded requests and injected faults."""

import base64
import http.client
import http.server
import re
import socket
import socketserver
import ssl
import struct
import sys
import tempfile
import threading
import time

MAX_SOAP_BODY = 100 * 1024 * 1024
RECORD_BODY_LIMIT = 64 * 1024
MAX_RECORDS = 10000
SECRET_ELEMENTS = re.compile(
    r"<((?:\w+:)?(?:password|oldPassword|twoFactorCode|trustedToken|authToken|deviceId))(\s[^>]*)?>([^<]+)</\1>")
SECRET_COOKIES = re.compile(r"((?:KX_AUTH_TOKEN|KX_ADMIN_AUTH_TOKEN)=)[^;\s]+")


def mask_text(text):
    text = SECRET_ELEMENTS.sub(lambda m: "<%s%s>*****</%s>" % (m.group(1), m.group(2) or "", m.group(1)), text)
    return SECRET_COOKIES.sub(r"\1*****", text)


def header_pairs(spec):
    """Answer headers an injection adds: an object of names and values, or a list of [name, value]
    pairs (a name may repeat, as Set-Cookie does). Names and values are single-line texts."""
    if spec is None:
        return []
    pairs = list(spec.items()) if isinstance(spec, dict) else spec
    if not isinstance(pairs, list):
        raise ValueError("add_headers must be an object or a list of [name, value] pairs")
    out = []
    for pair in pairs:
        if not (isinstance(pair, (list, tuple)) and len(pair) == 2 and all(isinstance(x, str) for x in pair)):
            raise ValueError("add_headers entries are [name, value] texts")
        name, value = pair
        if not re.fullmatch(r"[!#$%&'*+.^_`|~0-9A-Za-z-]+", name) or re.search(r"[\r\n]", value):
            raise ValueError("add_headers: bad header %r" % name)
        out.append((name, value))
    return out


PAD_COMMENT = 65536


def padding(n):
    """Comments after the answer's root, n bytes in all (at least one comment of 9): pieces of at
    most 64 KiB, so that a parser's limit on one text node never decides what a large answer is."""
    count = max(1, -(-n // (PAD_COMMENT + 9)))
    if n < 9:
        count, n = 1, 9
    room = n - 9 * count
    sizes = [room // count + (1 if i < room % count else 0) for i in range(count)]
    return b"".join(b"<!--" + b"p" * k + b"-->\r\n" for k in sizes)


def html_error(status, message):
    return ("<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n"
            "<title>Error %d %s</title>\n</head>\n<body><h2>HTTP ERROR %d</h2>\n<p>%s</p>\n</body>\n</html>\n"
            % (status, message, status, message)).encode("utf-8")


# A document type with an internal and an external entity, for clients that must refuse it.
DOCTYPE = (b'<!DOCTYPE soap:Envelope [<!ENTITY inner "expanded"> '
           b'<!ENTITY outer SYSTEM "http://127.0.0.1:9/outside.xml">]>\r\n')


def edit_answer(body, s, call):
    """The answer's bytes as the injection edits them: records on one line, a text before the end
    tag of the call's answer element, a document type ahead of the envelope."""
    if s.get("one_line"):
        body = re.sub(rb">\s*\r?\n\s*<", b"><", body)
    if s.get("insert_xml") is not None and call:
        name = re.escape(call[:-len("Request")] + "Response" if call.endswith("Request") else call).encode()
        ends = list(re.finditer(rb"</(?:[\w.-]+:)?" + name + rb"\s*>", body))
        text = s["insert_xml"].encode("utf-8")
        if ends:
            at = ends[-1].start()
            body = body[:at] + text + body[at:]
        else:
            empty = re.search(rb"<((?:[\w.-]+:)?" + name + rb")(\s[^>]*)?/>", body)
            if empty:
                tag = empty.group(1)
                body = (body[:empty.start()] + b"<" + tag + (empty.group(2) or b"") + b">" + text + b"</" + tag +
                        b">" + body[empty.end():])
    if s.get("doctype"):
        declaration = re.match(rb"<\?xml[^>]*\?>\s*", body)
        at = declaration.end() if declaration else 0
        body = body[:at] + DOCTYPE + body[at:]
    return body


class Answer:
    """What a route returns: a status, headers and either bytes or a chunk iterator."""

    def __init__(self, status=200, body=b"", content_type=None, headers=None, stream=None, length=None,
                 xml=False):
        self.status = status
        self.body = body
        self.headers = list(headers or [])
        if content_type:
            self.headers.append(("Content-Type", content_type))
        self.stream = stream
        self.length = length
        self.xml = xml


class Injection:
    """One injected behaviour for matching requests, used `times` times (0: until cleared), after
    the first `skip` matching requests have passed untouched."""

    KEYS = {"call", "path", "agent", "times", "fault", "reason", "status", "headers", "body", "dos", "auth",
            "delay_ms", "reset", "length_delta", "chunked", "chunk_size", "pad_to", "lf_only", "add_headers",
            "stall_after", "stall_ms", "close_after", "pieces", "piece_delay_ms", "truncate_after", "one_line",
            "insert_xml", "doctype", "skip", "raw"}

    def __init__(self, spec):
        unknown = set(spec) - self.KEYS
        if unknown:
            raise ValueError("unknown injection keys: %s" % ", ".join(sorted(unknown)))
        if "call" not in spec and "path" not in spec:
            raise ValueError("an injection needs 'call' or 'path'")
        if spec.get("auth") not in (None, 401, 407):
            raise ValueError("auth must be 401 or 407")
        if "agent" in spec and not isinstance(spec["agent"], str):
            raise ValueError("agent must be a text")
        for key in ("stall_after", "stall_ms", "close_after", "pieces", "piece_delay_ms", "truncate_after", "skip"):
            if key in spec and (not isinstance(spec[key], int) or isinstance(spec[key], bool) or spec[key] < 0):
                raise ValueError("%s must be a whole number of at least 0" % key)
        if sum(k in spec for k in ("stall_after", "close_after", "truncate_after")) > 1:
            raise ValueError("stall_after, close_after and truncate_after exclude each other")
        if "insert_xml" in spec and not isinstance(spec["insert_xml"], str):
            raise ValueError("insert_xml must be a text")
        if "raw" in spec and not isinstance(spec["raw"], str):
            raise ValueError("raw must be a text")
        for key in ("one_line", "doctype"):
            if key in spec and not isinstance(spec[key], bool):
                raise ValueError("%s must be true or false" % key)
        self.spec = dict(spec)
        self.added = header_pairs(spec.get("add_headers"))
        self.left = int(spec.get("times", 1))
        self.used = 0
        self.skip = spec.get("skip", 0)

    def matches(self, call, path, agent):
        c = self.spec.get("call")
        if c is not None and c != "*" and c != call:
            return False
        a = self.spec.get("agent")
        if a is not None and a not in agent:
            return False
        p = self.spec.get("path")
        return p is None or path.startswith(p)

    def refusal(self):
        s = self.spec
        return bool(s.get("fault") or s.get("dos") or s.get("auth") or s.get("reset") or
                    ("status" in s and not s.get("fault") and not s.get("dos")))


class Injector:
    def __init__(self):
        self.lock = threading.Lock()
        self.items = []

    def add(self, spec):
        inj = Injection(spec)
        with self.lock:
            self.items.append(inj)
        return inj

    def clear(self, agent=None):
        """Drops every injection, or only those that match the agent text."""
        with self.lock:
            self.items = [] if agent is None else [i for i in self.items if i.spec.get("agent") != agent]

    def take(self, call, path, agent=""):
        with self.lock:
            for inj in self.items:
                if inj.matches(call, path, agent):
                    if inj.skip > 0:
                        inj.skip -= 1
                        continue
                    inj.used += 1
                    if inj.left > 0:
                        inj.left -= 1
                        if inj.left == 0:
                            self.items.remove(inj)
                    return inj
        return None

    def describe(self):
        with self.lock:
            return [dict(i.spec, used=i.used, left=i.left, skip=i.skip) for i in self.items]


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.items = []
        self.seq = 0

    def add(self, method, path, headers, body, body_size):
        with self.lock:
            self.seq += 1
            agent = next((v for k, v in headers if k.lower() == "user-agent"), "")
            rec = {"seq": self.seq, "time": time.time(), "method": method, "path": path, "agent": agent,
                   "headers": headers, "body": body, "body_size": body_size, "call": None, "status": None,
                   "answer_size": 0, "injected": False}
            self.items.append(rec)
            if len(self.items) > MAX_RECORDS:
                del self.items[: len(self.items) - MAX_RECORDS]
            return rec

    def since(self, seq=0, agent=None):
        """Records after seq; with an agent text only requests whose User-Agent holds it."""
        with self.lock:
            return [dict(r) for r in self.items if r["seq"] > seq and (agent is None or agent in r["agent"])]

    def clear(self):
        with self.lock:
            self.items = []


def lf_only(chunks):
    """CR LF -> LF over a chunk stream, also across chunk boundaries."""
    carry = b""
    for c in chunks:
        c = carry + c
        carry = b""
        if c.endswith(b"\r"):
            c, carry = c[:-1], b"\r"
        yield c.replace(b"\r\n", b"\n")
    if carry:
        yield carry


class _CutShort(Exception):
    """An injected answer ends here, before all of its body was sent."""


class _Truncated(Exception):
    """An injected answer ends here with an orderly close, before all of its body was sent."""


class ServiceHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KorvexTest/1.0"
    sys_version = ""
    timeout = 120

    def setup(self):
        self.request.settimeout(self.timeout)
        # Headers and body go out in separate writes: without this each small answer waits for
        # the client's delayed acknowledgement.
        try:
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def log_message(self, fmt, *args):
        if self.server.app.verbose:
            super().log_message(fmt, *args)

    # --- requests ----------------------------------------------------------------------------
    def do_GET(self):
        self._serve()

    def do_POST(self):
        self._serve()

    def do_PUT(self):
        self._serve()

    def _read_body(self):
        """The request body in a spooled file (memory up to 1 MiB), and its size."""
        quickack = getattr(socket, "TCP_QUICKACK", None)
        if quickack is not None:
            try:
                self.request.setsockopt(socket.IPPROTO_TCP, quickack, 1)
            except OSError:
                pass
        spool = tempfile.SpooledTemporaryFile(max_size=1024 * 1024)
        size = 0
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            while True:
                line = self.rfile.readline(1024)
                n = int(line.split(b";")[0].strip() or b"0", 16)
                if n == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                spool.write(self.rfile.read(n))
                size += n
                self.rfile.readline(16)
        else:
            left = int(self.headers.get("Content-Length") or 0)
            while left > 0:
                b = self.rfile.read(min(left, 256 * 1024))
                if not b:
                    raise ConnectionError("request body ended early")
                spool.write(b)
                size += len(b)
                left -= len(b)
        spool.seek(0)
        return spool, size

    def _record(self, body_file, size):
        ctype = (self.headers.get("Content-Type") or "").lower()
        head = body_file.read(RECORD_BODY_LIMIT)
        body_file.seek(0)
        if "xml" in ctype or self.path.startswith("/service/soap") or self.path.startswith("/service/admin/soap"):
            body = mask_text(head.decode("utf-8", "replace"))
        else:
            try:
                body = head.decode("utf-8")
            except UnicodeDecodeError:
                body = "base64:" + base64.b64encode(head).decode("ascii")
        headers = [[k, mask_text(v) if k.lower() in ("cookie", "set-cookie") else
                    ("*****" if k.lower() in ("authorization", "proxy-authorization") else v)]
                   for k, v in self.headers.items()]
        return self.server.app.recorder.add(self.command, self.path, headers, body, size)

    def _serve(self):
        app = self.server.app
        try:
            body, size = self._read_body()
        except (ValueError, ConnectionError):
            self.close_connection = True
            return
        with body:
            rec = self._record(body, size)
            route = app.route(self.command, self.path)
            call = None
            if route.soap:
                if size > MAX_SOAP_BODY:
                    return self._send(rec, None, Answer(413, html_error(413, "request too large"), "text/html"))
                data = body.read()
                call, prepared = route.prepare(data)
            else:
                prepared = None
            rec["call"] = call
            inj = app.injector.take(call, self.path, self.headers.get("User-Agent") or "")
            rec["injected"] = inj is not None
            if inj is not None and inj.spec.get("delay_ms"):
                time.sleep(inj.spec["delay_ms"] / 1000.0)
            if inj is not None and inj.spec.get("reset"):
                rec["status"] = "reset"
                return self._reset()
            if inj is not None and "raw" in inj.spec:
                rec["status"] = "raw"
                return self._raw(inj.spec["raw"].encode("utf-8"))
            if inj is not None and inj.refusal():
                answer = self._refusal(inj, route)
            else:
                try:
                    answer = route.run(self, body, size, prepared)
                except Exception as e:  # a fault of the test server itself
                    app.log("internal error on %s: %r" % (self.path, e))
                    answer = Answer(500, html_error(500, "internal server error"), "text/html")
            self._send(rec, inj, answer)

    def _refusal(self, inj, route):
        s = inj.spec
        if s.get("dos"):
            return Answer(int(s.get("status", 429)), b"", "text/plain", [("DoSFilter", "unavailable")])
        if s.get("auth") == 401:
            return Answer(401, html_error(401, "Unauthorized"), "text/html",
                          [("WWW-Authenticate", 'Basic realm="Korvex"')])
        if s.get("auth") == 407:
            return Answer(407, html_error(407, "Proxy Authentication Required"), "text/html",
                          [("Proxy-Authenticate", 'Basic realm="Korvex proxy"')])
        if s.get("fault"):
            reason = s.get("reason") or s["fault"]
            headers = []
            if s.get("headers"):
                headers = [("X-Korvex-Fault-Code", s["fault"]), ("X-Korvex-Fault-Message", reason)]
            return route.fault(s["fault"], reason, int(s.get("status", 500)), headers)
        status = int(s["status"])
        body = s.get("body")
        data = body.encode("utf-8") if body is not None else html_error(status, http.client.responses.get(status, ""))
        return Answer(status, data, "text/html" if body is None else "text/plain")

    def _cut(self, chunks, s):
        """The answer's bytes in `pieces` writes `piece_delay_ms` apart, or its first `stall_after`
        bytes followed by a pause of `stall_ms` (default 30 s) and a closed connection, or its first
        `close_after` bytes followed by a closed connection, or its first `truncate_after` bytes
        followed by an orderly close."""
        data = b"".join(chunks)
        if "truncate_after" in s:
            yield data[:int(s["truncate_after"])]
            self.wfile.flush()
            raise _Truncated()
        if "stall_after" in s or "close_after" in s:
            n = int(s.get("stall_after", s.get("close_after")))
            yield data[:n]
            self.wfile.flush()
            if "stall_after" in s:
                time.sleep(int(s.get("stall_ms", 30000)) / 1000.0)
            raise _CutShort()
        count = max(1, int(s["pieces"]))
        step = -(-len(data) // count) if data else 0
        for i in range(count):
            piece = data[i * step:(i + 1) * step]
            if piece:
                yield piece
                self.wfile.flush()
                if i + 1 < count:
                    time.sleep(int(s.get("piece_delay_ms", 200)) / 1000.0)

    def _raw(self, data):
        """The bytes in place of an HTTP answer, then an orderly close: an answer no client can read
        as HTTP when they are no status line, or none at all when there are none."""
        self.close_connection = True
        try:
            self.wfile.write(data)
            self.wfile.flush()
            self.request.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def _reset(self):
        self.close_connection = True
        try:
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.request.close()  # no TLS close_notify: the peer sees a reset

    # --- answers ---------------------------------------------------------------------------
    def _send(self, rec, inj, a):
        s = inj.spec if inj is not None else {}
        chunks = None
        if a.stream is not None:
            chunks = a.stream
            length = a.length
        else:
            body = a.body
            if any(k in s for k in ("one_line", "insert_xml", "doctype")):
                body = edit_answer(body, s, rec.get("call"))
            if s.get("pad_to") and a.xml and len(body) < int(s["pad_to"]):
                body = body + padding(int(s["pad_to"]) - len(body))
            if s.get("lf_only"):
                body = body.replace(b"\r\n", b"\n")
            chunks = [body]
            length = len(body)
        if a.stream is not None and any(k in s for k in ("one_line", "insert_xml", "doctype")):
            chunks = [edit_answer(b"".join(chunks), s, rec.get("call"))]
            length = len(chunks[0])
        if s.get("lf_only") and a.stream is not None:
            chunks = lf_only(chunks)
            length = None
        chunked = bool(s.get("chunked")) or length is None
        rec["status"] = a.status
        self.send_response(a.status)
        for k, v in a.headers + (inj.added if inj is not None else []):
            self.send_header(k, v)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(length + int(s.get("length_delta", 0))))
        if s.get("length_delta"):
            self.close_connection = True
            self.send_header("Connection", "close")
        self.end_headers()
        size = int(s.get("chunk_size", 8192)) if s.get("chunked") else 256 * 1024
        if "stall_after" in s or "close_after" in s or "truncate_after" in s or s.get("pieces"):
            chunks = self._cut(chunks, s)
        try:
            for c in chunks:
                if not c:
                    continue
                # The answer body's bytes as sent (chunk framing not counted), for the benchmarks.
                rec["answer_size"] += len(c)
                if chunked:
                    for i in range(0, len(c), size):
                        piece = c[i:i + size]
                        self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(c)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except _CutShort:
            self.close_connection = True
            self.wfile.flush()
            self._reset()
        except _Truncated:
            self.close_connection = True
            self.wfile.flush()
            try:
                self.request.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        finally:
            close = getattr(chunks, "close", None)
            if close:
                close()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 512
    block_on_close = False

    def __init__(self, address, handler, app, tls_context=None):
        self.app = app
        self.tls_context = tls_context
        self.live = set()
        self.live_lock = threading.Lock()
        super().__init__(address, handler)

    def get_request(self):
        conn, addr = self.socket.accept()
        if self.tls_context is not None:
            conn = self.tls_context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False)
        return conn, addr

    def process_request(self, request, client_address):
        with self.live_lock:
            self.live.add(request)
        super().process_request(request, client_address)

    def shutdown_request(self, request):
        with self.live_lock:
            self.live.discard(request)
        try:
            request.shutdown(socket.SHUT_WR)
        except (OSError, ValueError):
            pass
        self.close_request(request)

    def handle_error(self, request, client_address):
        err = sys.exc_info()[1]
        if isinstance(err, (ConnectionError, ssl.SSLError, socket.timeout, OSError)):
            return
        if self.app.verbose:
            super().handle_error(request, client_address)

    def set_tls_context(self, context):
        """New handshakes use the context; open connections are closed so that clients make one."""
        self.tls_context = context
        self.close_all()

    def close_all(self):
        with self.live_lock:
            socks = list(self.live)
        for s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except (OSError, ValueError):
                pass


def serve_in_thread(server, name):
    t = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, name=name, daemon=True)
    t.start()
    return t
