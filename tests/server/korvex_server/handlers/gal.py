"""GAL sync: SyncGal, the GAL entries that GetContacts gives by id and the members of GAL lists.

The GAL is the server's (the fixture's "gal") unless an account has a GAL book of its own (POST
/gal), so that tests sharing the server keep apart. The server's GAL answers as it always did: its
token is the number of entries and a token asks for the entries after that many.

A book keeps its entries with the sequence number of their last change and the ids it removed with
the number of the removal. A SyncGal answer without a token lists every entry; from a token it
lists the entries changed after it and, as `deleted`, the ids removed after it (an id may be
account-qualified, "acct:123", or not a number at all). An entry is {"id", "attrs"}; an attribute
whose value is a list is answered as one `a` per value. A list entry (object class
"korvexDistributionList") may hold "members", "tooManyMembers" (the contact says the server left
members out), and for its member pages "more_always" (every page says more), "no_more" (no page
carries `more`), "endless" (members are made up for any offset) and "pad_members" (each `dlm` text
has line breaks and blanks around the address).

Steering by account, the next answers: "gal_throttled_next" SyncGal answers with `throttled`="1"
and no entries, "gal_full_sync_recommended_next" with `fullSyncRecommended`="1" (POST /config with
"gal_account").
"""

from ..soap import NS_ACCOUNT, NS_MAIL, SoapFault, children, int_value
from . import handler

LIST_CLASS = "korvexDistributionList"


class Book:
    """The GAL of one account."""

    def __init__(self):
        self.seq = 0
        self.entries = {}   # id -> entry dict with "seq"
        self.order = []     # ids in the order they were added
        self.removed = []   # (seq, id text as answered)
        self.throttled_next = 0
        self.full_sync_recommended_next = 0

    def put(self, entry):
        self.seq += 1
        key = str(entry["id"])
        if key not in self.entries:
            self.order.append(key)
        self.entries[key] = dict(entry, id=key, attrs=dict(entry.get("attrs") or {}), seq=self.seq)

    def remove(self, key, answered=None):
        self.seq += 1
        key = str(key)
        if key in self.entries:
            del self.entries[key]
            self.order.remove(key)
        self.removed.append((self.seq, answered or key))

    def live(self):
        return [self.entries[k] for k in self.order]


class Gal:
    """Every account's book; the server's own GAL stays on the directory."""

    def __init__(self):
        self.books = {}  # account id -> Book


def state(directory):
    g = getattr(directory, "gal_books", None)
    if g is None:
        g = directory.gal_books = Gal()
    return g


def book_of(directory, account):
    return state(directory).books.get(account.id) if account is not None else None


def generated(index, domain):
    """Entry `index` of a generated GAL: a user with an address, names and two object classes."""
    name = "user%06d" % index
    return {"id": "u%06d" % index,
            "attrs": {"email": "%s@%s" % (name, domain), "firstName": "User", "lastName": "%06d" % index,
                      "fullName": "User %06d" % index, "objectClass": ["inetOrgPerson", "korvexAccount"]}}


def configure(directory, account, body):
    """POST /gal: {account, clear, entries, generate, domain, remove, deleted} -> the book's state."""
    g = state(directory)
    if body.get("clear") or account.id not in g.books:
        g.books[account.id] = Book()
    book = g.books[account.id]
    for entry in body.get("entries") or []:
        if "id" not in entry:
            raise ValueError("a GAL entry needs its id")
        book.put(entry)
    count = int(body.get("generate", 0))
    first = int(body.get("generate_from", 0))
    for i in range(first, first + count):
        book.put(generated(i, body.get("domain", "gal.test")))
    for key in body.get("remove") or []:
        book.remove(key)
    for text in body.get("deleted") or []:
        book.remove(None, str(text))
    return {"ok": True, "token": book.seq, "entries": len(book.entries)}


def steer(directory, account, body):
    """The /config keys of the GAL: counts of the account's next SyncGal answers."""
    g = state(directory)
    book = g.books.setdefault(account.id, Book())
    if "gal_throttled_next" in body:
        book.throttled_next = int(body["gal_throttled_next"])
    if "gal_full_sync_recommended_next" in body:
        book.full_sync_recommended_next = int(body["gal_full_sync_recommended_next"])
    return {"gal_throttled_next": book.throttled_next,
            "gal_full_sync_recommended_next": book.full_sync_recommended_next}


def _write_entry(x, entry, ids_only):
    a = {"id": entry["id"]}
    if entry.get("tooManyMembers"):
        a["tooManyMembers"] = 1
    if ids_only:
        x.leaf("cn", attrs=a)
        return
    x.open("cn", a)
    for name, value in sorted(entry["attrs"].items()):
        for v in value if isinstance(value, list) else [value]:
            x.leaf("a", v, {"n": name})
    x.end("cn")


def _sync_book(call, book, text, ids_only):
    attrs = {}
    if book.throttled_next > 0:
        book.throttled_next -= 1
        return call.answer("SyncGalResponse", NS_ACCOUNT, {"throttled": 1}).end("SyncGalResponse").text()
    if book.full_sync_recommended_next > 0:
        book.full_sync_recommended_next -= 1
        attrs["fullSyncRecommended"] = 1
    start = int_value(text, "GAL sync token") if text else None
    if start is not None and start > book.seq:
        raise SoapFault("mail.MUST_RESYNC", "GAL sync token is unknown: %s" % text, [("token", "STR", text)])
    attrs["token"] = book.seq
    x = call.answer("SyncGalResponse", NS_ACCOUNT, attrs)
    for entry in book.live():
        if start is None or entry["seq"] > start:
            _write_entry(x, entry, ids_only)
    if start is not None:
        for seq, answered in book.removed:
            if seq > start:
                x.leaf("deleted", attrs={"id": answered})
    return x.end("SyncGalResponse").text()


@handler(NS_ACCOUNT, "SyncGalRequest")
def sync_gal(call):
    call.auth()
    text = call.el.get("token")
    ids_only = call.el.get("idOnly") == "true"
    book = book_of(call.dir, call.account)
    if book is not None:
        return _sync_book(call, book, text, ids_only)
    gal = call.dir.gal
    start = int_value(text, "GAL sync token") if text else 0
    if start > len(gal):
        raise SoapFault("mail.MUST_RESYNC", "GAL sync token is unknown: %s" % text, [("token", "STR", text)])
    x = call.answer("SyncGalResponse", NS_ACCOUNT, {"token": len(gal)})
    for entry in gal[start:]:
        _write_entry(x, entry, ids_only)
    return x.end("SyncGalResponse").text()


def _entries_by_id(call):
    book = book_of(call.dir, call.account)
    if book is not None:
        return book.entries
    return {str(e["id"]): e for e in call.dir.gal}


def answers_contacts(call):
    """Whether a GetContactsRequest asks, in the sync form, for GAL entries of the caller's GAL."""
    ids = [c.get("id") for c in children(call.el, "cn")]
    if call.el.get("sync") != "1" or not ids:
        return False
    call.auth()
    entries = _entries_by_id(call)
    return all(i in entries for i in ids)


def get_contacts(call):
    entries = _entries_by_id(call)
    x = call.answer("GetContactsResponse", NS_MAIL)
    for c in children(call.el, "cn"):
        _write_entry(x, entries[c.get("id")], False)
    return x.end("GetContactsResponse").text()


def _list_named(call, name):
    book = book_of(call.dir, call.account)
    if book is None:
        return None
    for entry in book.live():
        email = entry["attrs"].get("email")
        if isinstance(email, str) and email.lower() == (name or "").lower() and \
                ("members" in entry or entry.get("endless")):
            return entry
    return None


def answers_members(call, name):
    """Whether a GetDistributionListMembersRequest names a list of the caller's GAL book."""
    call.auth()
    return _list_named(call, name) is not None


def get_members(call, name, limit, offset):
    entry = _list_named(call, name)
    if entry.get("endless"):
        domain = name.partition("@")[2] or "gal.test"
        page = ["m%06d@%s" % (offset + i, domain) for i in range(limit or 100)]
        more = True
    else:
        members = entry.get("members") or []
        page = members[offset:offset + limit] if limit else members[offset:]
        more = offset + len(page) < len(members)
    attrs = {}
    if not entry.get("no_more"):
        attrs["more"] = int(more or bool(entry.get("more_always")))
    x = call.answer("GetDistributionListMembersResponse", NS_ACCOUNT, attrs)
    for m in page:
        x.leaf("dlm", "\r\n   %s \r\n" % m if entry.get("pad_members") else m)
    return x.end("GetDistributionListMembersResponse").text()
