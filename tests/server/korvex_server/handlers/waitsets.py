"""Waitsets.

A waitset holds accounts with the mailbox token each was added with. A blocking WaitSetRequest is
held open (the directory lock released while it waits) until a mailbox of the set changes after
its token, or the time-out passes, which answers with no accounts. The admin forms live on the
admin path and take any account; the user forms take the caller's own account only.

Every answer carries the set's "seq", one more than the last. Tests steer the next answers through
the control endpoint: a cancelled answer ("canceled"="1"), an "error" element of a given type for
an account, a set dropped by the server (its requests then fault "admin.NO_SUCH_WAITSET" in both
namespaces, as the server's own code for a lost set), or an answer without "seq". A pending
cancel or error ends a held request at once.
"""

import itertools
import threading
import time

from ..soap import NS_ADMIN, NS_MAIL, SoapFault, children, int_value
from . import handler

DEFAULT_TIMEOUT_MS = 20000
POLL_S = 0.05


class WaitSet:
    def __init__(self, set_id, owner, admin, types):
        self.id = set_id
        self.owner = owner
        self.admin = admin
        self.types = types
        self.seq = 0
        self.accounts = {}  # account id -> token (int)
        self.dropped = False


class WaitSets:
    """The waitsets of one directory, with how many requests are held open now."""

    def __init__(self, directory):
        self.sets = {}
        self.numbers = itertools.count(1)
        self.waiting = 0
        self.timeout_ms = DEFAULT_TIMEOUT_MS
        self.changed = threading.Condition(directory.lock)
        # Steering by account id, so that test processes sharing the server keep apart: answers
        # still to come with "canceled"="1" and without "seq" for sets holding the account, and
        # the error type of the account's next answer.
        self.cancel_next = {}
        self.omit_seq_next = {}
        self.errors = {}
        self.dropped = set()       # ids of sets the server dropped

    def drop(self, set_id=None, account_id=None):
        """Drops one set, or every set holding the account; returns the ids dropped."""
        ids = [set_id] if set_id else [i for i, s in self.sets.items() if account_id in s.accounts]
        out = []
        for i in ids:
            s = self.sets.pop(i, None)
            if s is not None:
                s.dropped = True
                self.dropped.add(i)
                out.append(i)
        return out


def state(directory):
    ws = getattr(directory, "waitsets", None)
    if ws is None:
        ws = directory.waitsets = WaitSets(directory)
    return ws


def _admin_call(call):
    return call.ns == NS_ADMIN


def _check_admin(call):
    session = call.auth()
    if _admin_call(call) and not session.admin:
        raise SoapFault("service.PERM_DENIED", "permission denied: an admin session is needed")
    return session


def _find(call, set_id):
    ws = state(call.dir)
    s = ws.sets.get(set_id or "")
    if s is None and (set_id or "") in ws.dropped:
        raise SoapFault("admin.NO_SUCH_WAITSET", "no such waitset: %s" % set_id, [("id", "STR", set_id)])
    if s is None or s.owner is not call.auth().account or s.admin != _admin_call(call):
        raise SoapFault("admin.NO_SUCH_WAITSET" if _admin_call(call) else "mail.NO_SUCH_WAITSET",
                        "no such waitset: %s" % set_id, [("id", "STR", set_id or "")])
    return s


def _account_for(call, account_id):
    acct = call.dir.find_account("id", account_id or "")
    if acct is None:
        raise SoapFault("account.NO_SUCH_ACCOUNT", "no such account: %s" % account_id)
    if not _admin_call(call) and acct is not call.auth().account:
        raise SoapFault("service.PERM_DENIED", "permission denied: %s is another account" % account_id)
    return acct


def _answer(call, name, s, attrs=None):
    ns = NS_ADMIN if _admin_call(call) else NS_MAIL
    return call.answer(name, ns, dict({"waitSet": s.id}, **(attrs or {})))


def create_waitset(call):
    _check_admin(call)
    ws = state(call.dir)
    s = WaitSet("ws-%d" % next(ws.numbers), call.auth().account, _admin_call(call), call.el.get("defTypes") or "all")
    ws.sets[s.id] = s
    name = call.name.replace("Request", "Response")
    return _answer(call, name, s, {"defTypes": s.types, "seq": s.seq}).end(name).text()


def _changed(call, s):
    out = []
    for account_id, token in s.accounts.items():
        acct = call.dir.find_account("id", account_id)
        if acct is not None and acct.mailbox.counter > token:
            out.append(acct)
    return out


def wait_set(call):
    _check_admin(call)
    s = _find(call, call.el.get("waitSet"))
    for op in ("add", "update"):
        for el in children(call.el, op):
            for a in children(el, "a"):
                acct = _account_for(call, a.get("id"))
                tok = a.get("token")
                s.accounts[acct.id] = int_value(tok, "token") if tok else acct.mailbox.counter
    for el in children(call.el, "remove"):
        for a in children(el, "a"):
            s.accounts.pop(a.get("id"), None)
    ws = state(call.dir)
    timeout_ms = int_value(call.el.get("timeout"), "timeout") * 1000 if call.el.get("timeout") else ws.timeout_ms
    deadline = time.time() + timeout_ms / 1000.0
    changed = _changed(call, s)

    def take(counts):
        for i in list(s.accounts):
            if counts.get(i, 0) > 0:
                counts[i] -= 1
                return True
        return False

    def steered():
        return any(ws.cancel_next.get(i, 0) > 0 or i in ws.errors for i in s.accounts)

    if call.el.get("block") == "1":
        ws.waiting += 1
        try:
            while not changed and not steered() and not s.dropped and time.time() < deadline:
                ws.changed.wait(POLL_S)  # releases the directory lock while it waits
                changed = _changed(call, s)
        finally:
            ws.waiting -= 1
    if s.dropped:
        raise SoapFault("admin.NO_SUCH_WAITSET", "no such waitset: %s" % s.id, [("id", "STR", s.id)])
    s.seq += 1
    attrs = {} if take(ws.omit_seq_next) else {"seq": s.seq}
    name = call.name.replace("Request", "Response")
    if take(ws.cancel_next):
        return _answer(call, name, s, dict(attrs, canceled="1")).end(name).text()
    errors = [(i, ws.errors.pop(i)) for i in list(s.accounts) if i in ws.errors]
    for account_id, kind in errors:
        if kind == "MAILBOX_DELETED":
            s.accounts.pop(account_id, None)
    failed = {i for i, _ in errors}
    changed = [acct for acct in changed if acct.id not in failed]
    for acct in changed:
        s.accounts[acct.id] = acct.mailbox.counter
    x = _answer(call, name, s, attrs)
    for acct in changed:
        x.leaf("a", attrs={"id": acct.id, "token": acct.mailbox.token()})
    for account_id, kind in errors:
        x.leaf("error", attrs={"id": account_id, "t": kind})
    return x.end(name).text()


def destroy_waitset(call):
    _check_admin(call)
    s = _find(call, call.el.get("waitSet"))
    del state(call.dir).sets[s.id]
    name = call.name.replace("Request", "Response")
    return _answer(call, name, s).end(name).text()


for _ns, _prefix in ((NS_MAIL, ""), (NS_ADMIN, "Admin")):
    handler(_ns, _prefix + "CreateWaitSetRequest")(create_waitset)
    handler(_ns, _prefix + "WaitSetRequest")(wait_set)
    handler(_ns, _prefix + "DestroyWaitSetRequest")(destroy_waitset)
