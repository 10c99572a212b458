"""SOAP call dispatch: the first body element names the call, whatever the URL said."""

import sys

from ..soap import NS_ADMIN, NS_CONTEXT, SoapFault, Xml, envelope, fault_xml, local, split_tag
from ..model import rights_of

HANDLERS = {}  # (namespace, element name) -> function(Call) -> answer XML text


def handler(ns, name):
    def register(fn):
        HANDLERS[(ns, name)] = fn
        return fn
    return register


class Call:
    """One call element with what it needs: the directory, the header context, the cookie token."""

    def __init__(self, directory, request, element, cookie_token, admin_path=False):
        self.dir = directory
        self.admin_path = admin_path  # posted to /service/admin/soap
        self.ctx = request.context
        self.el = element
        self.cookie_token = cookie_token
        self.ns, self.name = split_tag(element.tag)
        self.session = None
        self.account = None  # whose mailbox the answer's change token comes from
        self.request_id = None

    def answer(self, name, ns, attrs=None, close=False):
        """An Xml writer opened on the answer element (with the batch request id when there is one)."""
        a = list((attrs or {}).items())
        if self.request_id is not None:
            a.append(("requestId", self.request_id))
        return Xml().open(name, a, ns, close=close)

    def auth(self):
        """The caller's session; the header token wins over the cookie."""
        if self.session is None:
            self.session = self.dir.session_for(self.ctx.auth_token or self.cookie_token)
            check_status(self.session.account)
            self.account = self.session.account
        return self.session

    def target(self):
        """The account whose mailbox the call acts on: the caller, or the header's account."""
        me = self.auth().account
        if not self.ctx.accounts:
            return me
        by, value = self.ctx.accounts[-1]
        other = self.dir.find_account(by, value)
        if other is None:
            raise SoapFault("account.NO_SUCH_ACCOUNT", "no such account: %s" % value)
        # An administrator's session acts on any account; a user needs rights on one of its folders.
        if other is not me and not self.session.admin and \
                not any(rights_of(f, me.id) for f in other.mailbox.folders()):
            raise SoapFault("service.PERM_DENIED", "permission denied: no rights on %s" % other.name)
        check_status(other)
        self.account = other
        return other

    def mailbox(self):
        return self.target().mailbox


def check_status(account):
    if account.status == "maintenance":
        raise SoapFault("account.MAINTENANCE_MODE", "account is in maintenance mode: %s" % account.name)
    if account.status == "closed":
        raise SoapFault("account.ACCOUNT_INACTIVE", "account is not active: %s" % account.name)


def _run(directory, request, element, cookie_token, request_id=None, admin_path=False):
    """-> (answer XML text, account for the change token, fault or None)."""
    ns, name = split_tag(element.tag)
    fn = HANDLERS.get((ns, name))
    call = Call(directory, request, element, cookie_token, admin_path)
    call.request_id = request_id
    try:
        if fn is None:
            raise SoapFault("service.UNKNOWN_DOCUMENT", "unknown document: %s" % name)
        if ns == NS_ADMIN and not admin_path:
            raise SoapFault("service.PERM_DENIED", "permission denied: %s is served on the admin path only" % name)
        with directory.lock:
            text = fn(call)
        return text, call.account, None
    except SoapFault as f:
        return fault_xml(f, request_id), call.account, f
    except Exception as e:  # a fault of the test server itself: answer as the server would
        print("korvex-server: %s failed: %r" % (name, e), file=sys.stderr, flush=True)
        f = SoapFault("service.FAILURE", "system failure: %s" % type(e).__name__, sender=False)
        return fault_xml(f, request_id), call.account, f


def dispatch(directory, request, cookie_token, admin_path=False):
    """A parsed request -> (HTTP status, envelope bytes, call name, fault code or None).

    Calls in the admin namespace are answered only on the admin path.
    """
    if not request.calls:
        f = SoapFault("service.INVALID_REQUEST", "no call in the SOAP body")
        return 500, envelope(fault_xml(f)), None, f.code
    first = request.calls[0]
    name = local(first)
    if name == "BatchRequest" and split_tag(first.tag)[0] == NS_CONTEXT:
        x = Xml().open("BatchResponse", ns=NS_CONTEXT)
        account = None
        # onerror="stop": the calls after the first fault are not run and get no answer.
        stop = (first.get("onerror") or "").lower() == "stop"
        for i, el in enumerate(c for c in first if isinstance(c.tag, str)):
            rid = el.get("requestId", str(i))
            text, acct, fault = _run(directory, request, el, cookie_token, rid, admin_path)
            x.raw(text)
            account = acct or account
            if fault is not None and stop:
                break
        x.end("BatchResponse")
        return 200, envelope(x.text(), _token(directory, account)), name, None
    text, account, fault = _run(directory, request, first, cookie_token, admin_path=admin_path)
    status = 500 if fault is not None else 200
    return status, envelope(text, _token(directory, account)), name, fault.code if fault else None


def _token(directory, account):
    if account is None:
        return None
    with directory.lock:
        return account.mailbox.token()


# Register the call families.
from . import account as _account  # noqa: E402,F401
from . import admin as _admin  # noqa: E402,F401
from . import sync as _sync  # noqa: E402,F401
from . import mail as _mail  # noqa: E402,F401
from . import prefs as _prefs  # noqa: E402,F401
from . import waitsets as _waitsets  # noqa: E402,F401
from . import gal as _gal  # noqa: E402,F401
from . import items as _items  # noqa: E402,F401
from . import messages as _messages  # noqa: E402,F401
from . import calendar as _calendar  # noqa: E402,F401
from . import sharing as _sharing  # noqa: E402,F401
from . import metadata as _metadata  # noqa: E402,F401
from . import signatures as _signatures  # noqa: E402,F401
