"""JSON fixtures: seed accounts and their mailboxes.

{
  "server": {"version": "8.8.15_GA_3869", "sync_page_size": 0, "token_lifetime_ms": 172800000},
  "accounts": [{
    "name": "user@example.test", "password": "...", "id": "<guid>", "displayName": "...",
    "aliases": [...], "status": "active", "mustChangePassword": false, "twoFactorCode": "123456",
    "admin": false (true: may sign in on the admin path),
    "attrs": {name: value or [values]}, "prefs": {...}, "identities": [...], "signatures": [...],
    "tags": [{"name", "color", "rgb"}],
    "folders": [{"path": "/Inbox/Projects", "view": "message", "flags": "", "grants": [...]}],
    "messages": [{"folder": "Inbox", "flags": "u", "tags": [...], message fields of mime.compose}],
    "contacts": [{"folder": "Contacts", "attrs": {...}, "members": [...], "tags": [...]}],
    "appointments": [{"folder": "Calendar", "uid": ..., "invites": [...] or single-invite fields}],
    "tasks": [...same as appointments...],
    "documents": [{"folder": "Briefcase", "name": ..., "content_type": ..., "text": ...}],
    "rights": [{"right": "sendAs", "gt": "usr", "grantee": "<account name>"}]
  }],
  "dls": [{"name": "<address>", "display": ..., "members": [addresses], "rights": [like an account's]}],
  "gal": [{"id": ..., "attrs": {...}}],
  "servers": [{"name": "<service host name>", "id": ..., "attrs": {"korvexMailPort": "80", "korvexMailSSLPort": "443"}}]
}
The server's own host name is always a server, with those two ports unless the fixture says otherwise.
Folders of items are given by path ("Inbox", "/Inbox/Projects") or by id.
"""

import json
import os
import re
import uuid

from . import mime
from .model import Account, new_server

FIXTURE_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures")

DEFAULT_ATTRS = {
    "korvexMailQuota": "1073741824",
    "korvexMtaMaxMessageSize": "10240000",
    "korvexMailBlacklistMaxNumEntries": "100",
    "korvexMailWhitelistMaxNumEntries": "100",
    "korvexFeatureIdentitiesEnabled": "TRUE",
    "korvexFeatureOutOfOfficeReplyEnabled": "TRUE",
    "korvexFeatureMailForwardingEnabled": "TRUE",
    "korvexFeatureMailForwardingInFiltersEnabled": "TRUE",
}


class FixtureError(ValueError):
    pass


def load_file(path):
    """A fixture file given by the operator (command line)."""
    if os.path.sep not in path and not path.endswith(".json"):
        return load_named(path)
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def load_named(name):
    """A fixture of the fixtures directory by its bare name, e.g. "sample"."""
    if not re.fullmatch(r"[A-Za-z0-9_-]+", name or ""):
        raise FixtureError("invalid fixture name: %r" % name)
    path = os.path.join(FIXTURE_DIR, name + ".json")
    if not os.path.exists(path):
        raise FixtureError("no such fixture: %s" % name)
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def apply(directory, fixture):
    """Add the fixture's accounts, items and GAL entries to the directory. Returns the accounts."""
    server = fixture.get("server") or {}
    if "version" in server:
        directory.version = server["version"]
    if "sync_page_size" in server:
        directory.sync_page_size = int(server["sync_page_size"])
    if "token_lifetime_ms" in server:
        directory.token_lifetime_ms = int(server["token_lifetime_ms"])
    added = []
    pending_grants = []
    pending_rights = []
    for spec in fixture.get("accounts") or []:
        acct = directory.find_account("name", spec["name"])
        if acct is None:
            acct = directory.add_account(_new_account(spec))
        _configure(acct, spec)
        pending_grants.extend(_fill_mailbox(directory, acct, spec))
        added.append(acct)
    for entry in fixture.get("dls") or []:
        if not entry.get("name"):
            raise FixtureError("a distribution list has no name")
        directory.dls.append({"name": entry["name"], "display": entry.get("display"),
                              "members": list(entry.get("members") or []), "rights": []})
        pending_rights.extend((directory.dls[-1]["rights"], r) for r in entry.get("rights") or [])
    for spec, acct in zip(fixture.get("accounts") or [], added):
        pending_rights.extend((acct.rights, r) for r in spec.get("rights") or [])
    for folder, grant in pending_grants:
        folder.grants.append(resolve_grant(directory, grant))
    for rights, ace in pending_rights:
        ace = resolve_grant(directory, ace)
        if not ace.get("right"):
            raise FixtureError("a right has no name")
        rights.append(ace)
    for entry in fixture.get("servers") or []:
        name = entry.get("name")
        if not name:
            raise FixtureError("a server has no name")
        old = directory.servers.get(name.lower()) or {}
        directory.servers[name.lower()] = new_server(name, entry.get("attrs"), entry.get("id") or old.get("id"))
    for entry in fixture.get("gal") or []:
        directory.gal.append({"id": entry.get("id") or str(uuid.uuid4()), "attrs": dict(entry.get("attrs") or {})})
    return added


def _new_account(spec):
    if "password" not in spec:
        raise FixtureError("account %s has no password" % spec.get("name"))
    acct = Account(spec["name"], spec["password"], spec.get("id"), spec.get("displayName"))
    acct.attrs = dict(DEFAULT_ATTRS)
    acct.attrs["korvexId"] = acct.id
    acct.attrs["displayName"] = acct.display_name
    acct.identities = [{"id": acct.id, "name": "DEFAULT", "attrs": {
        "objectClass": "korvexIdentity", "korvexPrefFromDisplay": acct.display_name,
        "korvexPrefFromAddress": acct.name, "korvexPrefIdentityName": "DEFAULT"}}]
    return acct


def _configure(acct, spec):
    if "password" in spec and spec["password"] != acct.password:
        acct.password = spec["password"]
        acct.password_history.append(spec["password"])
    acct.status = spec.get("status", acct.status)
    acct.must_change_password = bool(spec.get("mustChangePassword", acct.must_change_password))
    acct.two_factor_code = spec.get("twoFactorCode", acct.two_factor_code)
    acct.is_admin = bool(spec.get("admin", acct.is_admin))
    acct.aliases.extend(spec.get("aliases") or [])
    if spec.get("aliases"):
        acct.attrs["korvexMailAlias"] = list(acct.aliases)
    acct.attrs.update(spec.get("attrs") or {})
    acct.prefs.update(spec.get("prefs") or {})
    for ident in spec.get("identities") or []:
        acct.identities.append({"id": ident.get("id") or str(uuid.uuid4()), "name": ident["name"],
                                "attrs": dict(ident.get("attrs") or {})})
    for sig in spec.get("signatures") or []:
        acct.signatures.append({"id": sig.get("id") or str(uuid.uuid4()), "name": sig["name"],
                                "type": sig.get("type", "text/plain"), "content": sig.get("content", "")})


def folder_ref(mbox, ref):
    if isinstance(ref, int) or (isinstance(ref, str) and ref.isdigit()):
        return mbox.folder(int(ref))
    return mbox.folder_by_path(ref)


def _fill_mailbox(directory, acct, spec):
    mbox = acct.mailbox
    grants = []
    for t in spec.get("tags") or []:
        mbox.add_tag(t["name"], t.get("color"), t.get("rgb"))
    for f in spec.get("folders") or []:
        path = f["path"].strip("/")
        parent_path, _, name = path.rpartition("/")
        parent = mbox.folder_by_path(parent_path) if parent_path else mbox.items[1]
        folder = mbox.child_named(parent.id, name) or mbox.add_folder(name, parent.id, f.get("view"), f.get("flags", ""))
        grants.extend((folder, g) for g in f.get("grants") or [])
    for f in (spec.get("grants_on") or []):
        folder = folder_ref(mbox, f["folder"])
        grants.extend((folder, g) for g in f.get("grants") or [])
    for n, m in enumerate(spec.get("messages") or []):
        add_message(directory, mbox, m, seed="%s/%d" % (acct.name, n))
    for c in spec.get("contacts") or []:
        add_contact(directory, mbox, c)
    for kind in ("appointments", "tasks"):
        for a in spec.get(kind) or []:
            add_calendar_item(mbox, kind[:-1] if kind == "tasks" else "appointment", a)
    for d in spec.get("documents") or []:
        add_document(directory, mbox, d)
    return grants


def resolve_grant(directory, g):
    g = dict(g)
    if g.get("gt") in ("usr", "grp") and "kvd" not in g and "grantee" in g:
        grantee = directory.find_account("name", g["grantee"])
        if grantee is None:
            raise FixtureError("grant to unknown account %s" % g["grantee"])
        g["kvd"] = grantee.id
        g.setdefault("d", grantee.name)
    g.pop("grantee", None)
    return g


def add_message(directory, mbox, spec, seed="msg"):
    """Besides the composed fields: `delivered` (the MIME starts with "Return-Path:"), `intended_for`
    (the address the server's leading block names for a calendar message) and `av_scanned` (the
    leading block carries the antivirus mark)."""
    folder = folder_ref(mbox, spec.get("folder", "Inbox"))
    blob, date_ms = mime.compose(directory.spool, spec, seed=seed)
    info = mime.summary(blob)
    flags = spec.get("flags", "")
    if info["has_attachment"] and "a" not in flags:
        flags += "a"
    return mbox.add_item("message", folder.id, blob=blob, date_ms=date_ms, subject=info["subject"],
                         flags=flags, tags=list(spec.get("tags") or []),
                         intended_for=spec.get("intended_for"), av_scanned=bool(spec.get("av_scanned")))


def add_contact(directory, mbox, spec):
    """`photo` ({filename, content_type, base64 | size}) gives the contact an image: GetContacts
    describes it as part 2 and fmt=native answers the contact's MIME with the image part."""
    folder = folder_ref(mbox, spec.get("folder", "Contacts"))
    attrs = dict(spec.get("attrs") or {})
    photo = spec.get("photo")
    blob = None
    if photo:
        att = {"filename": photo.get("filename", "photo.jpg"),
               "content_type": photo.get("content_type", "image/jpeg")}
        att.update({k: photo[k] for k in ("base64", "size", "text") if k in photo})
        name = attrs.get("fullName") or " ".join(v for v in (attrs.get("firstName"), attrs.get("lastName")) if v)
        blob, _ = mime.compose(directory.spool, {"subject": name or "contact", "body": "",
                                                 "attachments": [att]}, seed="contact-photo")
        attrs["image"] = {"filename": att["filename"], "ct": att["content_type"], "part": "2",
                          "size": blob.size}
    flags = spec.get("flags", "")
    if photo and "a" not in flags:
        flags += "a"
    return mbox.add_item("contact", folder.id, attrs=attrs, blob=blob,
                         members=list(spec.get("members") or []), flags=flags,
                         tags=list(spec.get("tags") or []))


def add_calendar_item(mbox, kind, spec):
    """Invites in the short form of handlers.calendar.normalize_item; besides them `orphan` (the item
    is made only of exceptions), `nextAlarm` (ms) and `replies` ([{at, ptst, recurId, ridZ, tz}])."""
    default = "Tasks" if kind == "task" else "Calendar"
    folder = folder_ref(mbox, spec.get("folder", default))
    invites, orphan = _calendar_invites(kind, spec)
    it = mbox.add_item(kind, folder.id, uid=spec.get("uid") or str(uuid.uuid4()), invites=invites,
                       subject=invites[0].get("comp", {}).get("subject", "") if invites else "",
                       flags=spec.get("flags", ""), tags=list(spec.get("tags") or []))
    it.orphan = orphan
    it.next_alarm = spec.get("nextAlarm")
    it.replies = list(spec.get("replies") or [])
    return it


def _calendar_invites(kind, spec):
    """(invites, orphan) of a calendar item as an op or a fixture gives it."""
    from .handlers.calendar import normalize_item
    invites = normalize_item(kind, {k: v for k, v in spec.items() if k != "id"})
    orphan = bool(spec.get("orphan"))
    if orphan:
        # An orphan holds only instances of a series the account was invited to one by one.
        invites = [dict(i, kind="except") for i in invites]
    return invites, orphan


def replace_invites(it, spec):
    """The item's invites (and orphan flag) become those the op gives."""
    it.invites, it.orphan = _calendar_invites(it.kind, spec)
    comp = it.invites[0].get("comp", {}) if it.invites else {}
    it.subject = comp.get("subject", comp.get("name", ""))


def calendar_samples(mbox):
    """The items of fixtures/calendar.json: one series per recurrence frequency and the other forms
    the calendar parser reads."""
    with open(os.path.join(FIXTURE_DIR, "calendar.json"), encoding="utf-8") as f:
        samples = json.load(f)
    made = []
    for kind in ("appointments", "tasks"):
        for spec in samples.get(kind) or []:
            it = add_calendar_item(mbox, "task" if kind == "tasks" else "appointment", spec)
            made.append({"id": it.id, "uid": it.uid, "subject": it.subject})
    return made


def add_document(directory, mbox, spec):
    """`flags` with "t" makes the document a note; its text is the note's HTML."""
    folder = folder_ref(mbox, spec.get("folder", "Briefcase"))
    data = spec.get("text", "").encode("utf-8")
    return mbox.add_item("document", folder.id, name=spec["name"],
                         content_type=spec.get("content_type", "text/plain"),
                         blob=mime.Blob.from_bytes(directory.spool, data), flags=spec.get("flags", ""),
                         tags=list(spec.get("tags") or []))
