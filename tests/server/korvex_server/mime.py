"""Message content: blobs kept in memory or spooled to disk, and MIME built from fixture fields.

Large content never sits in memory whole: a composed message with big attachments is written to
its spool file piece by piece, and answers read it back in chunks.
"""

import base64
import email.utils
import io
import os
import random
import re
import tempfile
import threading
import time
import uuid
from email.header import Header

CHUNK = 256 * 1024
IN_MEMORY_LIMIT = 256 * 1024


class Spool:
    """A directory of content files that lives as long as the server."""

    def __init__(self, root=None):
        self.dir = tempfile.mkdtemp(prefix="kvx-spool-", dir=root)
        self._n = 0
        self._lock = threading.Lock()

    def new_path(self, suffix=".bin"):
        with self._lock:
            self._n += 1
            return os.path.join(self.dir, "%08d%s" % (self._n, suffix))

    def close(self):
        for name in os.listdir(self.dir):
            try:
                os.unlink(os.path.join(self.dir, name))
            except OSError:
                pass
        try:
            os.rmdir(self.dir)
        except OSError:
            pass


class Blob:
    """Immutable content: bytes, or a spool file."""

    def __init__(self, data=None, path=None, size=None):
        self.data = data
        self.path = path
        self.size = len(data) if data is not None else (size if size is not None else os.path.getsize(path))

    @classmethod
    def from_writer(cls, spool, write):
        """write(file) fills the content; small results are moved into memory."""
        path = spool.new_path()
        with open(path, "wb") as f:
            write(f)
        size = os.path.getsize(path)
        if size <= IN_MEMORY_LIMIT:
            with open(path, "rb") as f:
                data = f.read()
            os.unlink(path)
            return cls(data=data)
        return cls(path=path, size=size)

    @classmethod
    def from_bytes(cls, spool, data):
        if len(data) <= IN_MEMORY_LIMIT:
            return cls(data=bytes(data))
        return cls.from_writer(spool, lambda f: f.write(data))

    def open(self):
        return io.BytesIO(self.data) if self.data is not None else open(self.path, "rb")

    def chunks(self, size=CHUNK):
        with self.open() as f:
            while True:
                b = f.read(size)
                if not b:
                    return
                yield b

    def head(self, limit):
        with self.open() as f:
            return f.read(limit)

    def read_all(self):
        if self.data is not None:
            return self.data
        with open(self.path, "rb") as f:
            return f.read()


def header_block(blob, limit=1024 * 1024):
    """The top-level header section of a MIME blob, including the empty line that ends it."""
    buf = b""
    for piece in blob.chunks(64 * 1024):
        buf += piece
        for sep in (b"\r\n\r\n", b"\n\n"):
            i = buf.find(sep)
            if i >= 0:
                return buf[: i + len(sep)]
        if len(buf) >= limit:
            break
    return buf


HEADER_RE = re.compile(rb"^([!-9;-~]+):[ \t]*(.*?)\r?$")


def parse_headers(block):
    """Header section -> list of (lower-case name, unfolded value as text)."""
    out = []
    for line in block.split(b"\n"):
        if line.rstrip(b"\r") == b"":
            continue
        if line[:1] in (b" ", b"\t") and out:
            n, v = out[-1]
            out[-1] = (n, v + " " + line.strip().decode("utf-8", "replace"))
            continue
        m = HEADER_RE.match(line)
        if m:
            out.append((m.group(1).decode("ascii").lower(), m.group(2).decode("utf-8", "replace")))
    return out


def summary(blob):
    """Subject, from, date (ms) and whether the message has attachments, from its headers."""
    hdrs = parse_headers(header_block(blob))
    get = lambda n: next((v for k, v in hdrs if k == n), None)
    date_ms = None
    d = get("date")
    if d:
        try:
            date_ms = int(email.utils.parsedate_to_datetime(d).timestamp() * 1000)
        except (TypeError, ValueError, IndexError, OverflowError):
            date_ms = None
    ctype = (get("content-type") or "").lower()
    return {
        "subject": get("subject") or "",
        "from": get("from") or "",
        "message_id": get("message-id"),
        "date_ms": date_ms,
        "has_attachment": ctype.startswith("multipart/mixed"),
    }


def generated_bytes(seed, size):
    """Deterministic pseudo-random content of a given size, produced in chunks."""
    rng = random.Random(seed)
    left = size
    while left > 0:
        n = min(left, 57 * 4096)
        yield rng.randbytes(n)
        left -= n


def _encode_header(value):
    try:
        value.encode("ascii")
        return value
    except UnicodeEncodeError:
        return Header(value, "utf-8").encode()


def _addresses(v):
    if v is None:
        return None
    if isinstance(v, str):
        v = [v]
    out = []
    for a in v:
        name, addr = email.utils.parseaddr(a)
        out.append(email.utils.formataddr((name, addr), charset="utf-8") if name else addr)
    return ", ".join(out)


def _date_header(value):
    if value is None:
        ts = time.time()
    elif isinstance(value, (int, float)):
        ts = value / 1000.0
    else:
        ts = email.utils.parsedate_to_datetime(value).timestamp() if "," in value else _iso_ts(value)
    return email.utils.formatdate(ts, usegmt=True), int(ts * 1000)


def _iso_ts(text):
    from datetime import datetime, timezone
    t = text.replace("Z", "+00:00")
    dt = datetime.fromisoformat(t)
    if dt.tzinfo is None:
        dt = dt.replace(tzinfo=timezone.utc)
    return dt.timestamp()


def _text_part(f, ctype, text):
    data = text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")
    f.write(("Content-Type: %s; charset=utf-8\r\n" % ctype).encode("ascii"))
    if all(b < 128 for b in data) and all(len(l) < 990 for l in data.split(b"\r\n")):
        f.write(b"Content-Transfer-Encoding: 7bit\r\n\r\n")
        f.write(data)
    else:
        f.write(b"Content-Transfer-Encoding: base64\r\n\r\n")
        f.write(base64.encodebytes(data).replace(b"\n", b"\r\n"))
    f.write(b"\r\n")


def _attachment_part(f, att, seed):
    name = att.get("filename", "attachment.bin")
    ctype = att.get("content_type", "application/octet-stream")
    f.write(("Content-Type: %s; name=\"%s\"\r\n" % (ctype, name)).encode("utf-8"))
    f.write(("Content-Disposition: attachment; filename=\"%s\"\r\n" % name).encode("utf-8"))
    f.write(b"Content-Transfer-Encoding: base64\r\n\r\n")
    if "text" in att:
        sources = [att["text"].encode("utf-8")]
    elif "base64" in att:
        sources = [base64.b64decode(att["base64"])]
    else:
        sources = generated_bytes("%s/%s" % (seed, name), int(att.get("size", 1024)))
    pending = b""
    for piece in sources:
        pending += piece
        cut = len(pending) - len(pending) % 57
        if cut:
            f.write(base64.encodebytes(pending[:cut]).replace(b"\n", b"\r\n"))
            pending = pending[cut:]
    if pending:
        f.write(base64.encodebytes(pending).replace(b"\n", b"\r\n"))


def compose(spool, spec, seed="msg"):
    """Fixture fields -> (Blob of the MIME text, date in ms).

    Fields: from, to, cc, subject, date (ISO text, RFC 2822 text or ms), body, html,
    attachments [{filename, content_type, text | base64 | size}], message_id; or mime (raw text).
    """
    if "mime" in spec:
        raw = spec["mime"]
        data = raw.encode("utf-8") if isinstance(raw, str) else raw
        if b"\r\n" not in data:
            data = data.replace(b"\n", b"\r\n")
        blob = Blob.from_bytes(spool, data)
        return blob, summary(blob)["date_ms"] or int(time.time() * 1000)
    date_text, date_ms = _date_header(spec.get("date"))

    def write(f):
        hdr = []
        if spec.get("delivered"):
            hdr.append("Return-Path: <%s>" % email.utils.parseaddr(spec.get("from") or "")[1])
        for name, key in (("From", "from"), ("To", "to"), ("Cc", "cc")):
            v = _addresses(spec.get(key))
            if v:
                hdr.append("%s: %s" % (name, v))
        hdr.append("Subject: %s" % _encode_header(spec.get("subject", "")))
        hdr.append("Date: %s" % date_text)
        hdr.append("Message-ID: %s" % spec.get("message_id", "<%s@korvex.test>" % uuid.uuid4().hex))
        hdr.append("MIME-Version: 1.0")
        atts = spec.get("attachments") or []
        body = spec.get("body", "")
        html = spec.get("html")
        boundary = "=_kvx_%s" % uuid.uuid4().hex
        alt = "=_kvx_alt_%s" % uuid.uuid4().hex
        if not atts and html is None:
            f.write(("\r\n".join(hdr) + "\r\n").encode("utf-8"))
            _text_part(f, "text/plain", body)
            return
        if atts:
            hdr.append('Content-Type: multipart/mixed; boundary="%s"' % boundary)
        else:
            hdr.append('Content-Type: multipart/alternative; boundary="%s"' % alt)
        f.write(("\r\n".join(hdr) + "\r\n\r\n").encode("utf-8"))
        if atts:
            f.write(("--%s\r\n" % boundary).encode("ascii"))
        if html is not None:
            if atts:
                f.write(('Content-Type: multipart/alternative; boundary="%s"\r\n\r\n' % alt).encode())
            f.write(("--%s\r\n" % alt).encode("ascii"))
            _text_part(f, "text/plain", body)
            f.write(("--%s\r\n" % alt).encode("ascii"))
            _text_part(f, "text/html", html)
            f.write(("--%s--\r\n" % alt).encode("ascii"))
        else:
            _text_part(f, "text/plain", body)
        for att in atts:
            f.write(("--%s\r\n" % boundary).encode("ascii"))
            _attachment_part(f, att, seed)
        if atts:
            f.write(("--%s--\r\n" % boundary).encode("ascii"))

    return Blob.from_writer(spool, write), date_ms
