"""Signature calls: Get, Create, Modify, Delete.

A signature is {"id", "name", "contents": [(type, text)]}; "type" and "content" mirror the first
content for older fixtures that give one. An account may limit its signatures (`/account`
"signatureLimits": {"count", "length"}): a create beyond the count is refused with
account.TOO_MANY_SIGNATURES, a content longer than the length with service.INVALID_REQUEST.
"""

import uuid

from ..soap import NS_ACCOUNT, SoapFault, child, children
from . import handler


def contents_of(sig):
    if sig.get("contents") is not None:
        return sig["contents"]
    return [(sig.get("type", "text/plain"), sig.get("content", ""))]


def _set_contents(sig, contents):
    sig["contents"] = contents
    sig["type"], sig["content"] = contents[0] if contents else (None, None)


def _read_contents(el):
    contents = []
    for c in children(el, "content"):
        if not c.get("type"):
            raise SoapFault("service.INVALID_REQUEST", "missing required attribute: content/type")
        contents.append((c.get("type"), c.text or ""))
    return contents


def _selected(call, account):
    el = child(call.el, "signature")
    if el is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: signature")
    by_id, by_name = el.get("id"), el.get("name")
    for sig in account.signatures:
        if (by_id and sig["id"] == by_id) or (not by_id and by_name and sig["name"] == by_name):
            return el, sig
    raise SoapFault("account.NO_SUCH_SIGNATURE", "no such signature: %s" % (by_id or by_name or ""))


def _check_limits(account, contents, creating):
    limits = getattr(account, "signature_limits", None) or {}
    count, length = limits.get("count"), limits.get("length")
    if creating and count is not None and len(account.signatures) >= count:
        raise SoapFault("account.TOO_MANY_SIGNATURES", "number of signatures cannot exceed %d" % count)
    for _, text in contents:
        if length is not None and len(text) > length:
            raise SoapFault("service.INVALID_REQUEST",
                            "invalid request: signature value is longer than the limited value %d" % length)


def set_signatures(account, signatures):
    """The account's signatures replaced from the control port: [{name, id, type, content}]."""
    account.signatures = []
    for s in signatures or []:
        sig = {"id": str(s.get("id") or uuid.uuid4()), "name": s["name"]}
        _set_contents(sig, [(s.get("type", "text/plain"), s.get("content", ""))])
        account.signatures.append(sig)


@handler(NS_ACCOUNT, "GetSignaturesRequest")
def get_signatures(call):
    x = call.answer("GetSignaturesResponse", NS_ACCOUNT)
    for sig in call.auth().account.signatures:
        x.open("signature", {"name": sig["name"], "id": sig["id"]})
        for ctype, text in contents_of(sig):
            x.leaf("content", text, {"type": ctype})
        x.end("signature")
    return x.end("GetSignaturesResponse").text()


@handler(NS_ACCOUNT, "CreateSignatureRequest")
def create_signature(call):
    account = call.auth().account
    el = child(call.el, "signature")
    name = el.get("name") if el is not None else None
    if not name:
        raise SoapFault("service.INVALID_REQUEST", "missing required attribute: signature/name")
    if any(s["name"] == name for s in account.signatures):
        raise SoapFault("account.SIGNATURE_EXISTS", "signature %s already exists" % name)
    contents = _read_contents(el)
    _check_limits(account, contents, creating=True)
    sig = {"id": str(uuid.uuid4()), "name": name}
    _set_contents(sig, contents)
    account.signatures.append(sig)
    x = call.answer("CreateSignatureResponse", NS_ACCOUNT)
    x.leaf("signature", attrs={"name": name, "id": sig["id"]})
    return x.end("CreateSignatureResponse").text()


@handler(NS_ACCOUNT, "ModifySignatureRequest")
def modify_signature(call):
    account = call.auth().account
    el, sig = _selected(call, account)
    if el.get("id") and el.get("name"):
        sig["name"] = el.get("name")
    contents = _read_contents(el)
    _check_limits(account, contents, creating=False)
    if contents:
        _set_contents(sig, contents)
    return call.answer("ModifySignatureResponse", NS_ACCOUNT, close=True).text()


@handler(NS_ACCOUNT, "DeleteSignatureRequest")
def delete_signature(call):
    account = call.auth().account
    _, sig = _selected(call, account)
    account.signatures.remove(sig)
    return call.answer("DeleteSignatureResponse", NS_ACCOUNT, close=True).text()
