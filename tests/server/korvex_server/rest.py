"""Uploads to /service/upload and item downloads under /service/user/~/."""

import json
import mmap
import os
import random
import re
import uuid
from http.cookies import SimpleCookie
from urllib.parse import parse_qs, unquote, urlsplit

from . import mime
from .handlers.sync import View, tag_names_text
from .soap import SoapFault
from .transport import Answer, html_error
from .zipstream import ZipStream


def cookie_token(headers):
    raw = headers.get("Cookie")
    if not raw:
        return None
    c = SimpleCookie()
    try:
        c.load(raw)
    except Exception:
        return None
    m = c.get("KX_AUTH_TOKEN")
    return m.value if m else None


def _session(directory, headers):
    try:
        with directory.lock:
            return directory.session_for(cookie_token(headers))
    except SoapFault:
        return None


# --- uploads ---------------------------------------------------------------------------------

PARAM_RE = re.compile(r';\s*([\w-]+)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^;\s]*))')


def _params(value):
    return {m.group(1).lower(): (m.group(2) if m.group(2) is not None else m.group(3))
            for m in PARAM_RE.finditer(";" + value.split(";", 1)[1] if ";" in value else "")}


def parse_multipart(body, size, boundary, spool):
    """Spooled body -> list of (headers dict, name, filename, content Blob or bytes)."""
    if size == 0:
        return []
    view = mmap.mmap(body.fileno(), size, access=mmap.ACCESS_READ)
    try:
        delim = b"--" + boundary.encode("latin-1")
        pos = view.find(delim)
        parts = []
        while pos >= 0:
            pos += len(delim)
            if view[pos:pos + 2] == b"--":
                break
            if view[pos:pos + 2] == b"\r\n":
                pos += 2
            end_headers = view.find(b"\r\n\r\n", pos)
            if end_headers < 0:
                raise ValueError("part headers do not end")
            hdrs = dict(mime.parse_headers(view[pos:end_headers + 2]))
            start = end_headers + 4
            nxt = view.find(b"\r\n" + delim, start)
            if nxt < 0:
                raise ValueError("part does not end")
            disp = hdrs.get("content-disposition", "")
            p = _params(disp)
            if p.get("filename") is not None:
                content = _copy_out(view, start, nxt, spool)
            else:
                content = view[start:nxt]
            parts.append((hdrs, p.get("name"), p.get("filename"), content))
            pos = nxt + 2
        return parts
    finally:
        view.close()


def _copy_out(view, start, end, spool):
    if end - start <= mime.IN_MEMORY_LIMIT:
        return mime.Blob(data=view[start:end])

    def write(f):
        for i in range(start, end, mime.CHUNK):
            f.write(view[i:min(i + mime.CHUNK, end)])
    return mime.Blob.from_writer(spool, write)


def _size(content):
    return content.size if isinstance(content, mime.Blob) else len(content)


def upload(app, handler, body, size):
    directory = app.directory
    ctype = handler.headers.get("Content-Type", "")
    boundary = _params(ctype).get("boundary")
    session = _session(directory, handler.headers)
    request_id = "null"
    try:
        parts = parse_multipart(body, size, boundary, directory.spool) if boundary else None
    except ValueError:
        parts = None
    for hdrs, name, filename, content in parts or []:
        if name == "requestId" and filename is None:
            request_id = bytes(content).decode("utf-8", "replace").strip()
    if session is None:
        return Answer(200, ("401,'%s'" % request_id).encode(), "text/plain; charset=utf-8")
    files = [(filename, hdrs.get("content-type", "application/octet-stream"), content)
             for hdrs, name, filename, content in parts or [] if filename is not None]
    if not files:
        return Answer(200, ("400,'%s'" % request_id).encode(), "text/plain; charset=utf-8")
    with directory.lock:
        limit = directory.upload_limit(session.account)
    if limit is not None and sum(_size(content) for _, _, content in files) > limit:
        return Answer(413, ("413,'%s','','Message is too large'" % request_id).encode(), "text/plain; charset=utf-8")
    ids = []
    with directory.lock:
        for filename, content_type, blob in files:
            up_id = "%s:%s" % (uuid.uuid4(), uuid.uuid4())
            directory.uploads[up_id] = (session.account.id, blob, filename, content_type)
            ids.append(up_id)
    return Answer(200, ("200,'%s','%s'" % (request_id, ",".join(ids))).encode(), "text/plain; charset=utf-8")


# --- downloads -------------------------------------------------------------------------------

def _not_found(what="no such item"):
    return Answer(404, html_error(404, what), "text/html; charset=utf-8")


def _resolve(directory, session, who, id_text):
    """(mailbox, view, item id) for 'N' or 'GUID:N'; raises LookupError for no access."""
    account = session.account
    if who not in ("~", "") and not account.matches("name", who):
        other = directory.find_account("name", who)
        if other is None:
            raise LookupError("no such account")
        account = other
    if ":" in id_text:
        acct_id, _, id_text = id_text.rpartition(":")
        other = directory.find_account("id", acct_id)
        if other is None:
            raise LookupError("no such account")
        account = other
    return account.mailbox, View(account.mailbox, session.account.id), int(id_text)


def _product_headers(mbox, it):
    lines = []
    tags = ",".join(mbox.tag_ids(it.tags))
    if tags:
        lines.append("X-Korvex-Tags: %s" % tags)
    if it.tags:
        lines.append("X-Korvex-Tag-Names: %s" % tag_names_text(it.tags))
    lines.append("X-Korvex-Conv: %d" % -it.id)
    if it.date_ms is not None:
        lines.append("X-Korvex-Received: %d" % it.date_ms)
    if it.flags:
        lines.append("X-Korvex-Flags: %s" % it.flags)
    return ("\r\n".join(lines + _delivery_lines(it)) + "\r\n").encode("utf-8")


def _delivery_lines(it):
    """What the server's delivery adds to its leading block: the calendar message's addressee and
    the antivirus mark."""
    lines = []
    if it.intended_for:
        lines.append("X-Korvex-Calendar-Intended-For: %s" % it.intended_for)
    if it.av_scanned:
        lines.append("x-antivirus: AVG for E-mail")
    return lines


def _content(blob, headers_only):
    if headers_only:
        block = mime.header_block(blob)
        return lambda: iter([block]), len(block)
    return blob.chunks, blob.size


def download(app, handler):
    directory = app.directory
    url = urlsplit(handler.path)
    who = unquote(url.path[len("/service/user/"):].split("/", 1)[0])
    q = {k: v[-1] for k, v in parse_qs(url.query).items()}
    session = _session(directory, handler.headers)
    if session is None:
        return Answer(401, html_error(401, "must authenticate"), "text/html; charset=utf-8")
    fmt = q.get("fmt", "native")
    headers_only = q.get("body") == "0"
    if fmt == "zip":
        return _zip(directory, session, who, q, headers_only)
    invite = re.fullmatch(r"((?:.*:)?\d+)-(\d+)", q.get("id", ""))
    if fmt == "sync" and invite:
        return _invite(directory, session, who, invite.group(1), int(invite.group(2)))
    try:
        with directory.lock:
            mbox, view, item_id = _resolve(directory, session, who, q.get("id", ""))
            it = mbox.items.get(item_id)
            with_content = it is not None and (it.kind in ("message", "document") or
                                               (it.kind == "contact" and it.blob is not None and fmt == "native"))
            if not with_content or not view.reads(it.folder_id):
                return _not_found()
            prefix = _product_headers(mbox, it) if fmt == "sync" and it.kind == "message" else b""
            blob = it.blob
            ctype = "message/rfc822" if it.kind in ("message", "contact") else \
                (it.content_type or "application/octet-stream")
    except (LookupError, ValueError):
        return _not_found()
    chunks, length = _content(blob, headers_only and it.kind == "message")

    def stream():
        if prefix:
            yield prefix
        yield from chunks()
    return Answer(200, content_type=ctype, stream=stream(), length=length + len(prefix))


def _invite(directory, session, who, item_text, inv_id):
    """The MIME text of one invite of a calendar item ("<item>-<invite>")."""
    from .handlers.calendar import invite_mime, invite_of
    try:
        with directory.lock:
            mbox, view, item_id = _resolve(directory, session, who, item_text)
            it = mbox.items.get(item_id)
            inv = invite_of(it, inv_id) if it is not None and it.kind in ("appointment", "task") else None
            if inv is None or not view.reads(it.folder_id):
                return _not_found()
            blob = invite_mime(directory.spool, it, inv)
    except (LookupError, ValueError):
        return _not_found()

    def stream():
        try:
            yield from blob.chunks()
        finally:
            if blob.path:
                os.unlink(blob.path)
    return Answer(200, content_type="message/rfc822", stream=stream(), length=blob.size)


def _meta(mbox, it):
    names = ":".join(n.replace(":", "\\:") for n in it.tags)
    meta = {"parent_id": -it.id, "id": it.id, "folder_id": it.folder_id, "FlagStr": it.flags,
            "TagStr": ",".join(mbox.tag_ids(it.tags)), "TagNames": names,
            "date": (it.date_ms or 0) // 1000, "size": it.size, "ms": it.ms, "rev": it.rev}
    return json.dumps(meta, separators=(",", ":")).encode("utf-8")


def _zip(directory, session, who, q, headers_only):
    try:
        level = int(q.get("zlv", "6"))
    except ValueError:
        level = 6
    listing = q.get("list", "")
    prefix = ""
    if ":" in listing:
        prefix, _, listing = listing.rpartition(":")
        prefix += ":"
    plan = []
    listed = []
    for id_text in [i.strip() for i in listing.split(",") if i.strip()]:
        if id_text not in listed:  # an id listed twice is answered once
            listed.append(id_text)
    with directory.lock:
        for id_text in listed:
            if not re.fullmatch(r"-?\d{1,10}", id_text):
                plan.append(("invalid", None, None, b""))
                continue
            try:
                mbox, view, item_id = _resolve(directory, session, who, prefix + id_text.strip())
            except (LookupError, ValueError):
                plan.append((id_text, None, None, b""))
                continue
            it = mbox.items.get(item_id)
            if it is None or it.kind != "message" or not view.reads(it.folder_id):
                plan.append((id_text, None, None, b""))
            else:
                block = _delivery_lines(it)
                plan.append((str(item_id), _meta(mbox, it), it.blob,
                             ("\r\n".join(block) + "\r\n").encode("utf-8") if block else b""))

    # For tests: "x-size=N" replaces each MIME entry by N bytes of text, "x-fault=crc|deflate"
    # damages the MIME entry of the item "x-fault-id" (default: the last one listed).
    fake_size = int(q["x-size"]) if q.get("x-size", "").isdigit() else None
    # "x-mutate=SEED" changes a few bytes of every meta and of the head of every MIME entry (the
    # entries stay whole: their CRCs are those of the changed bytes).
    mutate_seed = q.get("x-mutate")
    with directory.lock:
        steered = directory.zip_mutate.get(session.account.name) or directory.zip_mutate.get(None)
        if mutate_seed is None and steered:
            mutate_seed = str(steered[0])
            steered[0] += 1
    fault = q.get("x-fault")
    if fault is None:
        with directory.lock:
            # Steered through /config: the next answers of the account damage their last entry.
            steered_fault = directory.zip_faults.get(session.account.name)
            if steered_fault and steered_fault[1] > 0:
                fault = steered_fault[0]
                steered_fault[1] -= 1
    fault_id = q.get("x-fault-id") or (plan[-1][0] if plan else None)

    def fake(n):
        line = b"x" * 75 + b"\r\n"
        whole, part = divmod(n, len(line))
        yield line * whole + line[:part]

    rng = random.Random(mutate_seed) if mutate_seed is not None else None

    def mutated(data, span):
        data = bytearray(data)
        for _ in range(rng.randint(1, 6)):
            if not data:
                break
            at = rng.randrange(min(len(data), span))
            choice = rng.random()
            if choice < 0.4:
                data[at] = rng.choice(b'0123456789:,"{}\r\nx-X ')
            elif choice < 0.7:
                del data[at:at + rng.randint(1, 4)]
            else:
                data[at:at] = bytes([rng.randrange(256)])
        return bytes(data)

    def stream():
        z = ZipStream(level)
        for name, meta, blob, block in plan:
            if rng is not None and blob is not None:
                meta = mutated(meta, len(meta))
                head = mutated(block + blob.head(512), 512)
                rest = blob.read_all()[512:] if blob.size > 512 else b""
                blob, block = mime.Blob(data=head + rest), b""
            if blob is None:
                yield from z.entry(name + ".err", lambda: iter([b"no such item"]))
                continue
            yield from z.entry(name + ".meta", lambda meta=meta: iter([meta]))
            chunks, _ = _content(blob, headers_only)
            if fake_size is not None:
                chunks = lambda: fake(fake_size)  # noqa: E731
            if block:
                chunks = lambda chunks=chunks, block=block: iter([block, *chunks()])  # noqa: E731
            yield from z.entry(name + ".eml", chunks, fault if name == fault_id else None)
        yield from z.finish()
    return Answer(200, content_type="application/zip", stream=stream(), length=None)


def note(app, handler):
    """GET /home/~/?id=N: a document's content (a note's HTML)."""
    directory = app.directory
    q = {k: v[-1] for k, v in parse_qs(urlsplit(handler.path).query).items()}
    session = _session(directory, handler.headers)
    if session is None:
        return Answer(401, html_error(401, "must authenticate"), "text/html; charset=utf-8")
    try:
        with directory.lock:
            mbox, view, item_id = _resolve(directory, session, "~", q.get("id", ""))
            it = mbox.items.get(item_id)
            if it is None or it.kind != "document" or not view.reads(it.folder_id):
                return _not_found()
            blob = it.blob
            ctype = it.content_type or "text/html"
    except (LookupError, ValueError):
        return _not_found()
    return Answer(200, content_type=ctype, stream=blob.chunks(), length=blob.size)
