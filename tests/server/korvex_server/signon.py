"""Single sign-on ("/service/spnego"), client-certificate sign-in ("/certauth") and Briefcase
documents read back by name ("/home/~/Briefcase/<name>").

The test server has no Kerberos: a Negotiate token it accepts is the Base64 of
"KVXTEST:<account name>" for an existing account. "/certauth" trusts whoever reaches it (the TLS
layer would have checked the certificate) and signs in the account named in its query
("?account=NAME"), else the one the control port named (POST /certauth {account}), else the first
account; it redirects to the server's second service port.
"""

import base64
import binascii
from urllib.parse import parse_qs, quote, unquote, urlsplit

from .rest import _session
from .transport import Answer, html_error

BRIEFCASE = 16
TOKEN_PREFIX = b"KVXTEST:"


def negotiate_token(account_name):
    return base64.b64encode(TOKEN_PREFIX + account_name.encode("utf-8")).decode("ascii")


def _account_of_token(directory, token):
    try:
        raw = base64.b64decode(token.strip(), validate=True)
    except (binascii.Error, ValueError):
        return None
    if not raw.startswith(TOKEN_PREFIX):
        return None
    return directory.find_account("name", raw[len(TOKEN_PREFIX):].decode("utf-8", "replace"))


def spnego(app, handler):
    directory = app.directory
    auth = handler.headers.get("Authorization") or ""
    scheme, _, token = auth.partition(" ")
    if scheme.lower() != "negotiate" or not token.strip():
        return Answer(401, html_error(401, "Unauthorized"), "text/html; charset=utf-8",
                      [("WWW-Authenticate", "negotiate")])
    with directory.lock:
        account = _account_of_token(directory, token)
        if account is None:
            return Answer(403, html_error(403, "Forbidden"), "text/html; charset=utf-8")
        session = directory.new_session(account)
    return Answer(200, b"", "text/plain",
                  [("Set-Cookie", "KX_AUTH_TOKEN=%s; Path=/; HttpOnly" % session.token),
                   ("Set-Cookie", "JSESSIONID=kvx%s; Path=/" % session.session_id)])


def certauth(app, handler):
    directory = app.directory
    q = {k: v[-1] for k, v in parse_qs(urlsplit(handler.path).query).items()}
    with directory.lock:
        name = q.get("account") or getattr(app, "certauth_account", None)
        if name:
            account = directory.find_account("name", name)
        else:
            account = directory.accounts[0] if directory.accounts else None
        if account is None:
            return Answer(403, html_error(403, "Forbidden"), "text/html; charset=utf-8")
        session = directory.new_session(account)
    scheme = app.scheme
    location = "%s://%s:%d/" % (scheme, app.host, app.alt_port)
    return Answer(302, html_error(302, "Found"), "text/html; charset=utf-8",
                  [("Set-Cookie", "KX_AUTH_TOKEN=%s; Path=/" % session.token), ("Location", location)])


def briefcase(app, handler):
    """The newest document of that name in the session's Briefcase."""
    directory = app.directory
    session = _session(directory, handler.headers)
    if session is None:
        return Answer(401, html_error(401, "must authenticate"), "text/html; charset=utf-8")
    name = unquote(urlsplit(handler.path).path[len("/home/~/Briefcase/"):])
    with directory.lock:
        mbox = session.account.mailbox
        docs = [it for it in mbox.items.values()
                if it.kind == "document" and it.folder_id == BRIEFCASE and it.name == name]
        if not docs:
            return Answer(404, html_error(404, "no such document: %s" % quote(name)), "text/html; charset=utf-8")
        doc = max(docs, key=lambda it: it.id)
        blob = doc.blob
        ctype = doc.content_type or "application/octet-stream"
    return Answer(200, content_type=ctype, stream=blob.chunks(), length=blob.size)
