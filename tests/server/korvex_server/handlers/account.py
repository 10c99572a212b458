"""Sign-in, session and account information calls."""

import hmac
import time
import uuid

from ..soap import NS_ACCOUNT, NS_MAIL, SoapFault, child, text_of
from . import check_status, handler


def same_secret(a, b):
    return hmac.compare_digest((a or "").encode("utf-8"), (b or "").encode("utf-8"))


def _lookup(call, el):
    acc = child(el, "account")
    if acc is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: account")
    by = acc.get("by", "name")
    value = (acc.text or "").strip()
    return call.dir.find_account(by, value), value


@handler(NS_ACCOUNT, "AuthRequest")
def auth_request(call):
    el = call.el
    pre = text_of(el, "authToken")
    if pre is not None and text_of(el, "password") is None:  # sign-in with a token got elsewhere
        try:
            session = call.dir.session_for(pre.strip())
        except SoapFault:
            raise SoapFault("account.AUTH_FAILED", "authentication failed for the given token")
        check_status(session.account)
        return _auth_answer(call, session, None)
    account, name = _lookup(call, el)
    password = text_of(el, "password", "")
    if account is None or not same_secret(password, account.password):
        raise SoapFault("account.AUTH_FAILED", "authentication failed for [%s]" % name)
    check_status(account)
    if account.must_change_password:
        raise SoapFault("account.CHANGE_PASSWORD", "password must be changed: %s" % account.name)
    if getattr(account, "two_factor_setup_required", False):
        raise SoapFault("account.TWO_FACTOR_SETUP_REQUIRED", "two-factor set-up required: %s" % account.name)
    trusted = None
    if account.two_factor_code:
        token = (text_of(el, "trustedToken") or "").strip()
        device = (text_of(el, "deviceId") or "").strip()
        code = (text_of(el, "twoFactorCode") or "").strip()
        if token and token in account.trusted_tokens and same_secret(account.trusted_tokens[token], device):
            pass
        elif code:
            if not same_secret(code, account.two_factor_code):
                raise SoapFault("account.TWO_FACTOR_AUTH_FAILED", "two-factor authentication failed for [%s]" % name)
            if el.get("deviceTrusted") == "1" and device:
                trusted = uuid.uuid4().hex
                account.trusted_tokens[trusted] = device
        else:
            call.account = account
            x = call.answer("AuthResponse", NS_ACCOUNT)
            x.leaf("twoFactorAuthRequired", "true")
            return x.end("AuthResponse").text()
    session = call.dir.new_session(account)
    return _auth_answer(call, session, trusted)


def _auth_answer(call, session, trusted):
    call.session = session
    call.account = session.account
    x = call.answer("AuthResponse", NS_ACCOUNT)
    x.leaf("authToken", session.token)
    x.leaf("lifetime", session.lifetime_ms)
    x.leaf("sessionId", session.session_id)
    if trusted:
        x.leaf("trustedToken", trusted)
    return x.end("AuthResponse").text()


@handler(NS_ACCOUNT, "ChangePasswordRequest")
def change_password(call):
    el = call.el
    account, name = _lookup(call, el)
    old = text_of(el, "oldPassword", "")
    new = text_of(el, "password", "")
    if account is None or not same_secret(old, account.password):
        raise SoapFault("account.AUTH_FAILED", "authentication failed for [%s]" % name)
    check_status(account)
    if not new:
        raise SoapFault("account.INVALID_PASSWORD", "invalid password: empty")
    if any(same_secret(new, p) for p in account.password_history):
        raise SoapFault("account.PASSWORD_RECENTLY_USED", "password recently used")
    account.password = new
    account.password_history.append(new)
    account.must_change_password = False
    call.dir.expire_sessions(account)
    session = call.dir.new_session(account)
    call.account = account
    x = call.answer("ChangePasswordResponse", NS_ACCOUNT)
    x.leaf("authToken", session.token).leaf("lifetime", session.lifetime_ms)
    return x.end("ChangePasswordResponse").text()


@handler(NS_MAIL, "NoOpRequest")
def noop(call):
    call.mailbox()
    return call.answer("NoOpResponse", NS_MAIL, close=True).text()


def _attr_elements(x, attrs, tag="attr"):
    for name in sorted(attrs):
        values = attrs[name]
        for v in values if isinstance(values, list) else [values]:
            x.leaf(tag, v, {"name": name})


@handler(NS_ACCOUNT, "GetInfoRequest")
def get_info(call):
    session = call.auth()
    account = session.account
    call.account = account
    sections = call.el.get("sections")
    want = set(s.strip() for s in sections.split(",")) if sections else {"mbox", "prefs", "attrs", "props"}
    x = call.answer("GetInfoResponse", NS_ACCOUNT)
    x.leaf("version", account.version or call.dir.version)
    x.leaf("id", account.id)
    x.leaf("name", account.name)
    x.leaf("lifetime", max(0, int((session.expires - time.time()) * 1000)))
    if "mbox" in want:
        x.leaf("used", account.mailbox.used())
    if "prefs" in want:
        x.open("prefs")
        _attr_elements(x, account.prefs, "pref")
        x.end("prefs")
    if "attrs" in want:
        attrs = dict(account.attrs)
        attrs.setdefault("korvexMailHost", call.dir.hostname)
        limit = call.dir.upload_limit(account)
        if limit is not None:  # the client refuses larger uploads itself
            attrs["korvexMtaMaxMessageSize"] = str(limit)
        x.open("attrs")
        _attr_elements(x, attrs)
        x.end("attrs")
    if "props" in want:
        x.leaf("props")
    return x.end("GetInfoResponse").text()


@handler(NS_ACCOUNT, "GetAccountInfoRequest")
def get_account_info(call):
    call.auth()
    account, value = _lookup(call, call.el)
    if account is None:
        raise SoapFault("account.NO_SUCH_ACCOUNT", "no such account: %s" % value)
    x = call.answer("GetAccountInfoResponse", NS_ACCOUNT)
    x.leaf("name", account.name)
    x.leaf("attr", account.id, {"name": "korvexId"})
    x.leaf("attr", account.attrs.get("korvexMailHost", call.dir.hostname), {"name": "korvexMailHost"})
    x.leaf("attr", account.display_name, {"name": "displayName"})
    return x.end("GetAccountInfoResponse").text()
