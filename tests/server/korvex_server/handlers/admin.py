"""Administrator calls, served on the admin path: sign-in of an administrator and a mail server's settings."""

from ..soap import NS_ADMIN, SoapFault, child, text_of
from . import check_status, handler
from .account import same_secret


@handler(NS_ADMIN, "AuthRequest")
def admin_auth(call):
    el = call.el
    name = (text_of(el, "name") or "").strip()
    account = call.dir.find_account("name", name)
    if account is None or not same_secret(text_of(el, "password", ""), account.password):
        raise SoapFault("account.AUTH_FAILED", "authentication failed for [%s]" % name)
    if not account.is_admin:
        raise SoapFault("service.PERM_DENIED", "permission denied: not an administrator: %s" % account.name)
    check_status(account)
    session = call.dir.new_session(account, admin=True)
    call.session = session
    call.account = account
    x = call.answer("AuthResponse", NS_ADMIN)
    x.leaf("authToken", session.token)
    x.leaf("lifetime", session.lifetime_ms)
    x.leaf("sessionId", session.session_id)
    return x.end("AuthResponse").text()


def _admin_session(call):
    session = call.auth()
    if not session.admin:
        raise SoapFault("service.PERM_DENIED", "permission denied: need admin token")
    return session


@handler(NS_ADMIN, "GetServerRequest")
def get_server(call):
    _admin_session(call)
    el = child(call.el, "server")
    if el is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: server")
    by = el.get("by", "name")
    value = (el.text or "").strip()
    found = None
    for server in call.dir.servers.values():
        if (by in ("name", "serviceHostname") and server["name"].lower() == value.lower()) or \
                (by == "id" and server["id"].lower() == value.lower()):
            found = server
            break
    if found is None:
        raise SoapFault("account.NO_SUCH_SERVER", "no such server: %s" % value)
    x = call.answer("GetServerResponse", NS_ADMIN)
    x.open("server", {"name": found["name"], "id": found["id"]})
    for n in sorted(found["attrs"]):
        x.leaf("a", found["attrs"][n], {"n": n})
    x.end("server")
    return x.end("GetServerResponse").text()
