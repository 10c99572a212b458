"""The control endpoint: JSON over plain HTTP, for tests to steer the server.

GET  /health                      -> server info
POST /reset     [fixture]          reset everything; load the fixture (or the start fixture)
POST /seed      fixture            add accounts and items
GET  /mailbox?account=NAME[&digest=1] folders, tags, items and tombstones of a mailbox; digest:
                                   each message with the SHA-1 of its plain text, each note of
                                   its HTML's text (body_digest)
POST /generate  {account, count, seed} a large mailbox after the sample's mix (bigbox.py)
POST /change    {account, ops}     change items as another client would; an op's md (seconds
                                   since 1970) sets the changed item's modification time
POST /account   {account, ...}     status, password, two-factor code, sessions
POST /config    {...}              version, sync_page_size, token_lifetime_ms, waitset_timeout_ms, zip_mutate,
                                   zip_fault;
                                   with gal_account: gal_throttled_next, gal_full_sync_recommended_next
POST /gal       {account, ...}     the account's own GAL: clear, entries, generate (+generate_from,
                                   domain), remove (ids), deleted (id texts answered as they are)
GET  /waitsets                     held requests, sets, long-poll length
POST /waitsets  {account, ...}     timeout_ms; for sets holding the account: cancel_next and
                                   omit_seq_next (counts of next answers), error (its type t),
                                   drop (true; or a set id)
POST /inject    spec or [specs]    inject faults; GET lists them, DELETE [?agent=T] clears them
GET  /requests?since=SEQ[&agent=T] recorded requests; DELETE clears them
GET  /proxy?since=SEQ[&agent=T]    requests the proxy saw; POST {user, password} sets its credentials
POST /certauth  {account}          the account "/certauth" signs in
POST /recurrence/check  {account, seed, count, items}  a client's stored patterns against the
                                   generated series (recurrence.py)
POST /recurrence/server {account, seed, count, local}  the account's series against what they
                                   were made from
POST /recurrence/local  {seed, count}  generated series as a client stores them
"""

import http.server
import json
import uuid
from urllib.parse import parse_qs, urlsplit

from . import bigbox, certs, fixtures, mime, recurrence
from .soap import SoapFault


class ControlError(Exception):
    def __init__(self, status, error, **extra):
        super().__init__(error)
        self.status = status
        self.payload = dict(error=error, **extra)


class ControlHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KorvexTestControl/1.0"
    timeout = 60

    def log_message(self, fmt, *args):
        if self.server.app.verbose:
            super().log_message(fmt, *args)

    def do_GET(self):
        self._serve("GET")

    def do_POST(self):
        self._serve("POST")

    def do_DELETE(self):
        self._serve("DELETE")

    def _serve(self, method):
        app = self.server.app
        url = urlsplit(self.path)
        q = {k: v[-1] for k, v in parse_qs(url.query).items()}
        try:
            n = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(n) if n else b""
            try:
                body = json.loads(raw) if raw.strip() else None
            except ValueError as e:
                raise ControlError(400, "invalid JSON: %s" % e)
            fn = ROUTES.get((method, url.path.rstrip("/") or "/"))
            if fn is None:
                raise ControlError(404, "no such control route: %s %s" % (method, url.path))
            status, result = 200, fn(app, body, q)
        except ControlError as e:
            status, result = e.status, e.payload
        except SoapFault as e:
            status, result = 409, {"error": e.code, "reason": e.reason}
        except (ValueError, KeyError, TypeError, fixtures.FixtureError) as e:
            status, result = 400, {"error": "%s: %s" % (type(e).__name__, e)}
        data = json.dumps(result, indent=1).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def _account(app, name):
    if not name:
        accts = app.directory.accounts
        if len(accts) == 1:
            return accts[0]
        raise ControlError(400, "give the account name")
    a = app.directory.find_account("name", name)
    if a is None:
        raise ControlError(404, "no such account: %s" % name)
    return a


def health(app, body, q):
    d = app.directory
    return dict(app.info(), ok=True, accounts=[a.name for a in d.accounts], gal_entries=len(d.gal),
                version=d.version)


def reset(app, body, q):
    if isinstance(body, dict) and "fixture_name" in body:
        body = fixtures.load_named(body["fixture_name"])
    app.reset(body)
    return {"ok": True, "accounts": [a.name for a in app.directory.accounts]}


def seed(app, body, q):
    if not isinstance(body, dict):
        raise ControlError(400, "the body must be a fixture object")
    with app.directory.lock:
        added = fixtures.apply(app.directory, body)
        return {"ok": True, "accounts": [a.name for a in added],
                "tokens": {a.name: a.mailbox.token() for a in added}}


def dump(mbox):
    folders, items, tags = [], [], []
    for it in sorted(mbox.items.values(), key=lambda i: i.id):
        if it.kind == "folder":
            folders.append({"id": it.id, "name": it.name, "parent": it.folder_id, "view": it.view,
                            "path": mbox.folder_path(it) if it.id not in (1, 11) else "/",
                            "flags": it.flags, "grants": it.grants, "ms": it.ms, "rev": it.rev,
                            "link": it.attrs or None})
        elif it.kind == "tag":
            tags.append({"id": it.id, "name": it.name, "color": it.color, "rgb": it.rgb, "ms": it.ms})
        else:
            items.append({"id": it.id, "kind": it.kind, "folder": it.folder_id, "flags": it.flags,
                          "tags": it.tags, "ms": it.ms, "rev": it.rev, "md": it.md, "size": it.size,
                          "subject": it.subject, "name": it.name, "uid": it.uid, "attrs": it.attrs or None,
                          "members": it.members or None, "invites": it.invites or None, "orphan": it.orphan})
    return {"token": mbox.token(), "folders": folders, "tags": tags, "items": items,
            "tombstones": [{"ms": t[0], "id": t[1], "kind": t[2]} for t in mbox.tombstones]}


def mailbox(app, body, q):
    with app.directory.lock:
        acct = _account(app, q.get("account"))
        out = dict(dump(acct.mailbox), account=acct.name, id=acct.id,
                   metadata={k: dict(v) for k, v in acct.metadata.items()})
        if q.get("digest") == "1":
            for entry in out["items"]:
                it = acct.mailbox.items[entry["id"]]
                if it.kind == "message" and it.blob is not None:
                    entry["body_digest"] = bigbox.body_digest(it.blob)
                elif it.kind == "document" and "t" in (it.flags or ""):
                    entry["body_digest"] = bigbox.note_digest(it.blob)
        return out


def generate(app, body, q):
    if not isinstance(body, dict):
        raise ControlError(400, "the body must be an object")
    count = body.get("count", bigbox.DEFAULT_COUNT)
    seed_value = body.get("seed", 1)
    for name, value in (("count", count), ("seed", seed_value)):
        if not isinstance(value, int) or isinstance(value, bool) or value < 0:
            raise ControlError(400, "%s must be a whole number of at least 0" % name)
    with app.directory.lock:
        acct = _account(app, body.get("account"))
        made = bigbox.generate(app.directory, acct.mailbox, count, seed_value)
        return {"ok": True, "count": len(made), "token": acct.mailbox.token(),
                "first": made[0].id if made else None, "last": made[-1].id if made else None}


ADDERS = {
    "add_message": lambda d, m, op: fixtures.add_message(d, m, op, seed="change/%s" % m.next_id),
    "add_contact": lambda d, m, op: fixtures.add_contact(d, m, op),
    "add_appointment": lambda d, m, op: fixtures.add_calendar_item(m, "appointment", op),
    "add_task": lambda d, m, op: fixtures.add_calendar_item(m, "task", op),
    "add_document": lambda d, m, op: fixtures.add_document(d, m, op),
}


def _apply_op(app, mbox, op):
    d = app.directory
    kind = op.get("op")
    if kind in ADDERS:
        return {"id": ADDERS[kind](d, mbox, op).id}
    if kind == "add_calendar_samples":
        return {"items": fixtures.calendar_samples(mbox)}
    if kind == "add_recurrence_series":
        made = [fixtures.add_calendar_item(mbox, "appointment", spec)
                for spec in recurrence.series_ops(_whole(op, "seed", 1), _whole(op, "count", 40))]
        return {"items": [{"id": it.id, "subject": it.subject} for it in made]}
    if kind == "add_folder":
        path = op["path"].strip("/")
        parent_path, _, name = path.rpartition("/")
        parent = mbox.folder_by_path(parent_path) if parent_path else mbox.items[1]
        return {"id": mbox.add_folder(name, parent.id, op.get("view"), op.get("flags", "")).id}
    if kind == "add_tag":
        return {"id": mbox.add_tag(op["name"], op.get("color"), op.get("rgb")).id}
    it = mbox.get(int(op["id"]))
    if kind == "flags":
        mbox.set_flags(it, op["flags"])
    elif kind == "tags":
        mbox.set_tags(it, op["tags"])
    elif kind == "move":
        mbox.move(it, fixtures.folder_ref(mbox, op["folder"]).id)
    elif kind == "rename":
        mbox.rename(it, op["name"])
    elif kind == "delete":
        mbox.delete(it)
    elif kind == "edit_contact":
        it.attrs = dict(it.attrs, **op.get("attrs", {}))
        if "members" in op:
            # A contact group's members replaced, each {type, value}.
            it.members = list(op["members"] or [])
        mbox.touch(it, content=True)
    elif kind == "edit_document":
        if it.kind != "document":
            raise ControlError(400, "edit_document needs a document: %s" % it.id)
        it.blob = mime.Blob.from_bytes(d.spool, op.get("text", "").encode("utf-8"))
        it.ver += 1
        mbox.touch(it, content=True)
    elif kind == "edit_calendar":
        if it.kind not in ("appointment", "task"):
            raise ControlError(400, "edit_calendar needs an appointment or a task: %s" % it.id)
        fixtures.replace_invites(it, op)
        mbox.touch(it, content=True)
    elif kind == "replace_mime":
        it.blob, it.date_ms = mime.compose(d.spool, op, seed="replace/%s/%s" % (it.id, it.ms))
        it.subject = mime.summary(it.blob)["subject"]
        mbox.touch(it, content=True)
    elif kind == "touch":
        mbox.touch(it, content=bool(op.get("content")))
    elif kind == "grant":
        it.grants = [fixtures.resolve_grant(d, g) for g in op.get("grants", [])]
        mbox.touch(it)
    else:
        raise ControlError(400, "unknown change op: %s" % kind)
    return {"id": it.id, "ms": it.ms if it.id in mbox.items else None}


def change(app, body, q):
    if not isinstance(body, dict) or not isinstance(body.get("ops"), list):
        raise ControlError(400, "the body must be {account, ops: [...]}")
    with app.directory.lock:
        mbox = _account(app, body.get("account")).mailbox
        results = []
        for op in body["ops"]:
            md = op.get("md") if isinstance(op, dict) else None
            if md is not None and (not isinstance(md, int) or isinstance(md, bool) or md < 0):
                raise ControlError(400, "md must be seconds since 1970")
            result = _apply_op(app, mbox, op)
            if md is not None and result["id"] in mbox.items:
                mbox.items[result["id"]].md = md  # the change's time as the server reports it
            results.append(result)
        return {"results": results, "token": mbox.token()}


def account(app, body, q):
    body = body or {}
    d = app.directory
    with d.lock:
        acct = _account(app, body.get("account"))
        if "status" in body:
            if body["status"] not in ("active", "maintenance", "closed"):
                raise ControlError(400, "status must be active, maintenance or closed")
            acct.status = body["status"]
        if "password" in body:
            acct.password = body["password"]
            acct.password_history.append(body["password"])
        if "version" in body:
            acct.version = str(body["version"]) if body["version"] else None
        if "displayName" in body:
            # One name for the account everywhere it is reported: its attribute, the account
            # lookups and the From name of its default identity.
            name = body["displayName"]
            if not isinstance(name, str) or not name:
                raise ControlError(400, "displayName must be a non-empty text")
            acct.display_name = name
            acct.attrs["displayName"] = name
            for identity in acct.identities:
                if identity.get("name") == "DEFAULT":
                    identity.setdefault("attrs", {})["korvexPrefFromDisplay"] = name
        if "mustChangePassword" in body:
            acct.must_change_password = bool(body["mustChangePassword"])
        if "twoFactorCode" in body:
            acct.two_factor_code = body["twoFactorCode"] or None
        if body.get("clearTrustedTokens"):
            acct.trusted_tokens.clear()
        if "twoFactorSetupRequired" in body:
            acct.two_factor_setup_required = bool(body["twoFactorSetupRequired"])
        if any(k in body for k in ("whiteList", "blackList", "whiteListMax", "blackListMax")):
            from .handlers.prefs import sender_lists
            lists = sender_lists(acct)
            for k in ("whiteList", "blackList", "whiteListMax", "blackListMax"):
                if k in body:
                    lists[k] = list(body[k]) if k.endswith("List") else int(body[k])
        from .handlers import push
        push.configure(acct, body)
        acct.attrs.update(body.get("attrs") or {})
        acct.prefs.update(body.get("prefs") or {})
        for name in body.get("removePrefs") or []:
            acct.prefs.pop(name, None)
        if "identities" in body:
            # The account's identities replaced, each {name, id, attrs} (a new id when none).
            acct.identities = [{"id": str(i.get("id") or uuid.uuid4()), "name": i["name"],
                                "attrs": dict(i.get("attrs") or {})} for i in body["identities"] or []]
        if "signatures" in body:
            from .handlers.signatures import set_signatures
            set_signatures(acct, body["signatures"])
        if "signatureLimits" in body:
            limits = body["signatureLimits"] or {}
            acct.signature_limits = {k: int(limits[k]) for k in ("count", "length") if limits.get(k) is not None}
        for section, pairs in (body.get("metadata") or {}).items():
            acct.metadata[section] = {str(n): str(v) for n, v in (pairs or {}).items()}
        if body.get("expireSessions"):
            d.expire_sessions(acct)
        from .handlers.signatures import contents_of
        return {"ok": True, "sessions": sum(1 for s in d.sessions.values() if s.account is acct),
                "prefs": dict(acct.prefs),
                "signatures": [{"id": s["id"], "name": s["name"], "contents": [list(c) for c in contents_of(s)]}
                               for s in acct.signatures],
                "identities": [{"id": i["id"], "name": i["name"], "attrs": dict(i["attrs"])}
                               for i in acct.identities]}


def config(app, body, q):
    body = body or {}
    d = app.directory
    with d.lock:
        if "version" in body:
            d.version = str(body["version"])
        if "sync_page_size" in body:
            d.sync_page_size = int(body["sync_page_size"])
        if "token_lifetime_ms" in body:
            d.token_lifetime_ms = int(body["token_lifetime_ms"])
        if "upload_limit" in body:
            # With "upload_limit_account" the limit holds for that account only, so that tests
            # sharing the server keep apart.
            limit = None if body["upload_limit"] is None else int(body["upload_limit"])
            d.upload_limits[body.get("upload_limit_account")] = limit
        if "zip_mutate" in body:
            # Zip answers of the account ("zip_mutate_account") are changed as x-mutate changes them,
            # each answer with the next seed from this one; null switches it off.
            seed = body["zip_mutate"]
            d.zip_mutate[body.get("zip_mutate_account")] = None if seed is None else [int(seed)]
        if "zip_fault" in body:
            # The next zip answers ("zip_fault_times", 1) of the account ("zip_fault_account") damage
            # their last entry as x-fault does; null switches it off.
            kind = body["zip_fault"]
            if kind not in (None, "crc", "deflate"):
                raise ControlError(400, "zip_fault must be crc, deflate or null")
            account = _account(app, body.get("zip_fault_account")).name
            d.zip_faults[account] = None if kind is None else [kind, int(body.get("zip_fault_times", 1))]
        if "waitset_timeout_ms" in body:
            from .handlers.waitsets import state
            state(d).timeout_ms = int(body["waitset_timeout_ms"])
        if "gal_account" in body:
            from .handlers import gal
            gal.steer(d, _account(app, body["gal_account"]), body)
        if "tls_variant" in body:
            try:
                app.set_tls_variant(body["tls_variant"])
            except certs.CertError as e:
                raise ControlError(400, str(e))
        return {"version": d.version, "sync_page_size": d.sync_page_size, "token_lifetime_ms": d.token_lifetime_ms,
                "upload_limit": d.upload_limits.get(None), "tls_variant": app.tls or "none"}


def gal_book(app, body, q):
    from .handlers import gal
    body = body or {}
    with app.directory.lock:
        return gal.configure(app.directory, _account(app, body.get("account")), body)


def inject(app, body, q):
    specs = body if isinstance(body, list) else [body]
    try:
        for s in specs:
            app.injector.add(s or {})
    except ValueError as e:
        raise ControlError(400, str(e))
    return {"injections": app.injector.describe()}


def list_injections(app, body, q):
    return {"injections": app.injector.describe()}


def clear_injections(app, body, q):
    app.injector.clear(q.get("agent"))
    return {"ok": True}


def requests(app, body, q):
    return {"requests": app.recorder.since(int(q.get("since", 0)), q.get("agent"))}


def clear_requests(app, body, q):
    app.recorder.clear()
    return {"ok": True}


def _waitset_state(ws):
    return {"waiting": ws.waiting, "sets": sorted(ws.sets), "timeout_ms": ws.timeout_ms,
            "accounts": {i: sorted(s.accounts) for i, s in ws.sets.items()},
            "pending": {"cancel_next": dict(ws.cancel_next), "omit_seq_next": dict(ws.omit_seq_next),
                        "errors": dict(ws.errors)}}


def waitsets(app, body, q):
    from .handlers.waitsets import state
    with app.directory.lock:
        return _waitset_state(state(app.directory))


def configure_waitsets(app, body, q):
    from .handlers.waitsets import state
    body = body or {}
    d = app.directory
    with d.lock:
        ws = state(d)
        if "timeout_ms" in body:
            ws.timeout_ms = int(body["timeout_ms"])
        steering = [k for k in ("cancel_next", "omit_seq_next", "error", "drop") if k in body]
        acct_id = _account(app, body.get("account")).id if steering else None
        if "cancel_next" in body:
            ws.cancel_next[acct_id] = int(body["cancel_next"])
        if "omit_seq_next" in body:
            ws.omit_seq_next[acct_id] = int(body["omit_seq_next"])
        if "error" in body:
            if not body["error"]:
                raise ControlError(400, "an error needs its type")
            ws.errors[acct_id] = str(body["error"])
        dropped = []
        if body.get("drop"):
            dropped = ws.drop(None if body["drop"] is True else str(body["drop"]), acct_id)
        out = _waitset_state(ws)
        out["dropped"] = dropped
        return out


def sent_messages(app, body, q):
    with app.directory.lock:
        return {"sent": list(getattr(app.directory, "sent", []))}


def upload(app, body, q):
    """An upload of the account's as the upload endpoint makes it: {account, text, filename, content_type}."""
    body = body or {}
    d = app.directory
    with d.lock:
        acct = _account(app, body.get("account"))
        blob = mime.Blob.from_bytes(d.spool, body.get("text", "").encode("utf-8"))
        up_id = "%s:%s" % (uuid.uuid4(), uuid.uuid4())
        d.uploads[up_id] = (acct.id, blob, body.get("filename"), body.get("content_type", "application/octet-stream"))
        return {"id": up_id}


def proxy_requests(app, body, q):
    return {"port": app.proxy_port, "requests": app.proxy_state.since(int(q.get("since", 0)), q.get("agent"))}


def proxy_config(app, body, q):
    body = body or {}
    with app.proxy_state.lock:
        app.proxy_state.user = str(body.get("user", app.proxy_state.user))
        app.proxy_state.password = str(body.get("password", app.proxy_state.password))
    return {"ok": True, "port": app.proxy_port}


def _whole(body, name, default):
    value = body.get(name, default)
    if not isinstance(value, int) or isinstance(value, bool) or value < 0:
        raise ControlError(400, "%s must be a whole number of at least 0" % name)
    return value


def recurrence_check(app, body, q):
    """The store's patterns ({subject, blob, zone_struct, zone_key, start} in hex and UTC texts)
    against the generated server series of {seed, count}."""
    body = body or {}
    with app.directory.lock:
        mbox = _account(app, body.get("account")).mailbox
        return recurrence.check_store(mbox, _whole(body, "seed", 1), _whole(body, "count", 40),
                                      list(body.get("items") or []))


def recurrence_server(app, body, q):
    """The account's series on the server against what they came from: the generated server series
    of {seed, count} (pushed back by a client), or with local the generated local series."""
    body = body or {}
    with app.directory.lock:
        mbox = _account(app, body.get("account")).mailbox
        return recurrence.check_server(mbox, _whole(body, "seed", 1), _whole(body, "count", 40),
                                       bool(body.get("local")))


def recurrence_local(app, body, q):
    """The generated local series of {seed, count}: what a client stores for each."""
    body = body or {}
    return {"series": recurrence.local_series(_whole(body, "seed", 1), _whole(body, "count", 20))}


def certauth_account(app, body, q):
    app.certauth_account = (body or {}).get("account")
    return {"ok": True, "account": app.certauth_account}


ROUTES = {
    ("POST", "/certauth"): certauth_account,
    ("GET", "/proxy"): proxy_requests,
    ("POST", "/proxy"): proxy_config,
    ("GET", "/health"): health,
    ("POST", "/reset"): reset,
    ("POST", "/seed"): seed,
    ("POST", "/generate"): generate,
    ("GET", "/mailbox"): mailbox,
    ("POST", "/change"): change,
    ("POST", "/account"): account,
    ("POST", "/config"): config,
    ("POST", "/gal"): gal_book,
    ("POST", "/inject"): inject,
    ("GET", "/inject"): list_injections,
    ("DELETE", "/inject"): clear_injections,
    ("GET", "/requests"): requests,
    ("DELETE", "/requests"): clear_requests,
    ("GET", "/waitsets"): waitsets,
    ("POST", "/waitsets"): configure_waitsets,
    ("GET", "/sent"): sent_messages,
    ("POST", "/upload"): upload,
    ("POST", "/recurrence/check"): recurrence_check,
    ("POST", "/recurrence/server"): recurrence_server,
    ("POST", "/recurrence/local"): recurrence_local,
}
