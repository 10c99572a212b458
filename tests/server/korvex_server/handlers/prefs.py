"""Preference, identity and safe/blocked sender list calls."""

import uuid

from ..soap import NS_ACCOUNT, SoapFault, local
from . import handler

DEFAULT_LIST_MAX = 100


def _elements(el, name):
    return [c for c in el if isinstance(c.tag, str) and local(c) == name]


def _values(v):
    return v if isinstance(v, list) else [v]


@handler(NS_ACCOUNT, "GetPrefsRequest")
def get_prefs(call):
    account = call.auth().account
    wanted = [p.get("name") for p in _elements(call.el, "pref") if p.get("name")]
    names = wanted or sorted(account.prefs)
    x = call.answer("GetPrefsResponse", NS_ACCOUNT)
    for name in names:
        for v in _values(account.prefs.get(name, [])):
            x.leaf("pref", v, {"name": name})
    return x.end("GetPrefsResponse").text()


@handler(NS_ACCOUNT, "ModifyPrefsRequest")
def modify_prefs(call):
    account = call.auth().account
    changed = {}
    for p in _elements(call.el, "pref"):
        name = p.get("name")
        if not name:
            raise SoapFault("service.INVALID_REQUEST", "missing required attribute: name")
        changed.setdefault(name, []).append(p.text or "")
    for name, values in changed.items():
        values = [v for v in values if v]
        if not values:  # an empty text clears the preference
            account.prefs.pop(name, None)
        else:
            account.prefs[name] = values if len(values) > 1 else values[0]
    return call.answer("ModifyPrefsResponse", NS_ACCOUNT, close=True).text()


def _identity_answer(call, name, identities):
    x = call.answer(name, NS_ACCOUNT)
    for ident in identities:
        x.open("identity", {"name": ident["name"], "id": ident["id"]})
        for attr in sorted(ident["attrs"]):
            for v in _values(ident["attrs"][attr]):
                x.leaf("a", v, {"name": attr})
        x.end("identity")
    return x.end(name).text()


def _selected(call, account):
    el = _elements(call.el, "identity")
    if not el:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: identity")
    el = el[0]
    by_name, by_id = el.get("name"), el.get("id")
    for ident in account.identities:
        if (by_id and ident["id"] == by_id) or (by_name and ident["name"] == by_name):
            return el, ident
    return el, None


def _attrs_of(el):
    attrs = {}
    for a in _elements(el, "a"):
        if a.get("name"):
            attrs.setdefault(a.get("name"), []).append(a.text or "")
    return {k: v if len(v) > 1 else v[0] for k, v in attrs.items()}


@handler(NS_ACCOUNT, "GetIdentitiesRequest")
def get_identities(call):
    return _identity_answer(call, "GetIdentitiesResponse", call.auth().account.identities)


@handler(NS_ACCOUNT, "CreateIdentityRequest")
def create_identity(call):
    account = call.auth().account
    el, existing = _selected(call, account)
    name = el.get("name")
    if not name:
        raise SoapFault("service.INVALID_REQUEST", "missing required attribute: name")
    if existing is not None:
        raise SoapFault("account.IDENTITY_EXISTS", "identity %s already exists" % name)
    ident = {"id": str(uuid.uuid4()), "name": name, "attrs": _attrs_of(el)}
    account.identities.append(ident)
    return _identity_answer(call, "CreateIdentityResponse", [ident])


@handler(NS_ACCOUNT, "ModifyIdentityRequest")
def modify_identity(call):
    account = call.auth().account
    el, ident = _selected(call, account)
    if ident is None:
        raise SoapFault("account.NO_SUCH_IDENTITY", "no such identity: %s" % (el.get("name") or el.get("id")))
    ident["attrs"].update(_attrs_of(el))
    return call.answer("ModifyIdentityResponse", NS_ACCOUNT, close=True).text()


@handler(NS_ACCOUNT, "DeleteIdentityRequest")
def delete_identity(call):
    account = call.auth().account
    el, ident = _selected(call, account)
    if ident is None:
        raise SoapFault("account.NO_SUCH_IDENTITY", "no such identity: %s" % (el.get("name") or el.get("id")))
    account.identities.remove(ident)
    return call.answer("DeleteIdentityResponse", NS_ACCOUNT, close=True).text()


def sender_lists(account):
    """The account's white and black lists with their limits, made on first use."""
    if not hasattr(account, "sender_lists"):
        account.sender_lists = {"whiteList": [], "blackList": [],
                                "whiteListMax": DEFAULT_LIST_MAX, "blackListMax": DEFAULT_LIST_MAX}
    return account.sender_lists


@handler(NS_ACCOUNT, "GetWhiteBlackListRequest")
def get_white_black_list(call):
    lists = sender_lists(call.auth().account)
    x = call.answer("GetWhiteBlackListResponse", NS_ACCOUNT)
    for kind in ("whiteList", "blackList"):
        x.open(kind)
        for addr in lists[kind]:
            x.leaf("addr", addr)
        x.end(kind)
    return x.end("GetWhiteBlackListResponse").text()


@handler(NS_ACCOUNT, "ModifyWhiteBlackListRequest")
def modify_white_black_list(call):
    lists = sender_lists(call.auth().account)
    for kind in ("whiteList", "blackList"):
        for el in _elements(call.el, kind):
            entries = list(lists[kind])
            for addr in _elements(el, "addr"):
                value = (addr.text or "").strip()
                op = addr.get("op", "+")
                if op == "-":
                    if value not in entries:
                        raise SoapFault("service.INVALID_REQUEST", "invalid request: %s: no such value" % value)
                    entries.remove(value)
                elif op == "+":
                    if value in entries:
                        raise SoapFault("service.INVALID_REQUEST", "invalid request: %s already exists" % value)
                    entries.append(value)
                else:
                    raise SoapFault("service.INVALID_REQUEST", "invalid op: %s" % op)
            limit = lists[kind + "Max"]
            if len(entries) > limit:
                raise SoapFault("service.TOO_MANY_ENTRIES",
                                "invalid request: exceed limit for %s, max is %d" % (kind, limit))
            lists[kind] = entries
    return call.answer("ModifyWhiteBlackListResponse", NS_ACCOUNT, close=True).text()
