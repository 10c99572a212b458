"""Accounts and their mailboxes.

One mailbox-wide change counter per mailbox: every change takes the next value; an item's `ms` is
the value of its last change and its `rev` the value of its last content change. The sync token is
the counter as decimal text. Deleted items leave tombstones so that older tokens still list them.
"""

import bisect
import threading
import time
import uuid

from .soap import SoapFault

# Special folders: id -> (name, parent, view)
SPECIAL_FOLDERS = {
    11: ("", 11, None),
    1: ("USER_ROOT", 11, None),
    2: ("Inbox", 1, None),
    3: ("Trash", 1, None),
    4: ("Junk", 1, None),
    5: ("Sent", 1, None),
    6: ("Drafts", 1, None),
    7: ("Contacts", 1, "contact"),
    8: ("Tags", 11, None),
    10: ("Calendar", 1, "appointment"),
    13: ("Emailed Contacts", 1, "contact"),
    14: ("Chats", 1, "message"),
    15: ("Tasks", 1, "task"),
    16: ("Briefcase", 1, "document"),
}
FIRST_ITEM_ID = 257
FIRST_TAG_ID = 64

# Item kind -> element name in sync answers and "no such" fault code.
KIND_ELEMENT = {"message": "m", "contact": "cn", "appointment": "appt", "task": "task", "document": "doc"}
KIND_MISSING = {
    "message": "mail.NO_SUCH_MSG", "contact": "mail.NO_SUCH_CONTACT", "appointment": "mail.NO_SUCH_APPT",
    "task": "mail.NO_SUCH_TASK", "document": "mail.NO_SUCH_DOC", "folder": "mail.NO_SUCH_FOLDER",
    "tag": "mail.NO_SUCH_TAG",
}
VIEW_KINDS = {"contact": "contact", "appointment": "appointment", "task": "task", "document": "document"}
RIGHTS = "rwidaxcp"


def now_s():
    """The server's clock in seconds (the tests that compare two answers hold it)."""
    return int(time.time())


class Item:
    """A folder, tag or mailbox item. Kind-specific data lives in plain attributes."""

    def __init__(self, kind, item_id, folder_id=None):
        self.kind = kind
        self.id = item_id
        self.folder_id = folder_id
        self.flags = ""
        self.tags = []  # tag names
        self.ms = 0
        self.rev = 0
        self.md = now_s()
        # message: blob, date_ms, subject; contact: attrs, members; appointment/task: uid, invites;
        # document: name, content_type, ver, blob; folder: name, view, grants, color; tag: name, color, rgb
        self.blob = None
        self.date_ms = None
        self.subject = ""
        self.attrs = {}
        self.members = []
        self.uid = None
        self.invites = []
        self.name = None
        self.view = None
        self.grants = []
        self.color = None
        self.rgb = None
        self.content_type = None
        self.ver = 1
        # message: the server's leading block names this address / carries the antivirus mark
        self.intended_for = None
        self.av_scanned = False
        # appointment/task: made only of exceptions, the next reminder (ms), recorded replies
        self.orphan = False
        self.next_alarm = None
        self.replies = []

    @property
    def size(self):
        return self.blob.size if self.blob is not None else 0


class Mailbox:
    def __init__(self, account):
        self.account = account
        self.counter = 1
        self.next_id = FIRST_ITEM_ID
        self.next_tag_id = FIRST_TAG_ID
        self.items = {}
        self.tombstones = []  # (ms, id, kind, folder id)
        # Every change in ms order, so that a delta reads only what changed after its token; an
        # entry older than its item's ms is stale.
        self.change_ms = []
        self.changed = []
        for fid in (11, 1, 8, 2, 3, 4, 5, 6, 7, 10, 13, 14, 15, 16):
            name, parent, view = SPECIAL_FOLDERS[fid]
            f = Item("folder", fid, parent)
            f.name, f.view = name, view
            f.ms = f.rev = self.counter
            self.items[fid] = f
            self.log_change(f)

    # --- change counter -------------------------------------------------------------------
    def bump(self):
        self.counter += 1
        return self.counter

    def touch(self, item, content=False):
        item.ms = self.bump()
        if content:
            item.rev = item.ms
        item.md = now_s()
        self.log_change(item)

    def log_change(self, item):
        self.change_ms.append(item.ms)
        self.changed.append(item)
        if len(self.changed) > 2 * len(self.items) + 1024:
            # Mostly stale: keep each live item's latest change (and this one's, not yet listed).
            live = {i.id: i for i in self.items.values()}
            live.setdefault(item.id, item)
            self.changed = sorted(live.values(), key=lambda i: i.ms)
            self.change_ms = [i.ms for i in self.changed]

    def token(self):
        return str(self.counter)

    # --- look-ups ---------------------------------------------------------------------------
    def get(self, item_id, kind=None):
        it = self.items.get(item_id)
        if it is None or (kind is not None and it.kind not in (kind if isinstance(kind, tuple) else (kind,))):
            k = kind[0] if isinstance(kind, tuple) else kind
            raise SoapFault(KIND_MISSING.get(k, "mail.NO_SUCH_ITEM"), "no such item: %s" % item_id,
                            [("id", "IID", str(item_id))])
        return it

    def folder(self, folder_id):
        return self.get(folder_id, "folder")

    def folders(self):
        return [i for i in self.items.values() if i.kind == "folder"]

    def tags(self):
        # Tags take the ids below the items' own, in order: no walk of the whole mailbox.
        found = (self.items.get(i) for i in range(FIRST_TAG_ID, self.next_tag_id))
        return [t for t in found if t is not None and t.kind == "tag"]

    def subfolders(self, fid):
        return sorted((f for f in self.folders() if f.folder_id == fid and f.id != fid), key=lambda f: f.id)

    def contents(self, fid):
        return sorted((i for i in self.items.values()
                       if i.folder_id == fid and i.kind in KIND_ELEMENT), key=lambda i: i.id)

    def folder_path(self, f):
        parts = []
        while f.id not in (1, 11):
            parts.append(f.name)
            f = self.items[f.folder_id]
        return "/" + "/".join(reversed(parts))

    def folder_by_path(self, path):
        """'/Inbox/Sub' or 'Inbox/Sub' or a special name -> folder; case-insensitive."""
        if isinstance(path, int):
            return self.folder(path)
        cur = self.items[1]
        for part in [p for p in path.strip("/").split("/") if p]:
            nxt = self.child_named(cur.id, part)
            if nxt is None:
                raise SoapFault("mail.NO_SUCH_FOLDER", "no such folder path: %s" % path)
            cur = nxt
        return cur

    def child_named(self, parent_id, name):
        for f in self.folders():
            if f.folder_id == parent_id and f.id != parent_id and f.name.lower() == name.lower():
                return f
        return None

    def tag_by_name(self, name):
        for t in self.tags():
            if t.name.lower() == name.lower():
                return t
        return None

    def tag_ids(self, names):
        found = (self.tag_by_name(n) for n in names)
        return [str(t.id) for t in found if t is not None]

    def descendants(self, fid):
        out = []
        for f in self.subfolders(fid):
            out.extend(self.descendants(f.id))
            out.append(f)
        return out

    def used(self):
        return sum(i.size for i in self.items.values())

    # --- changes ------------------------------------------------------------------------
    def new_id(self):
        i = self.next_id
        self.next_id += 1
        return i

    def add_folder(self, name, parent_id, view=None, flags="", fid=None):
        parent = self.folder(parent_id)
        check_name(name)
        if self.child_named(parent.id, name) is not None:
            raise SoapFault("mail.ALREADY_EXISTS", "object with that name already exists: %s" % name,
                            [("name", "STR", name)])
        f = Item("folder", fid or self.new_id(), parent.id)
        f.name, f.view, f.flags = name, view, flags or ""
        self.items[f.id] = f
        self.touch(f, content=True)
        return f

    def add_tag(self, name, color=None, rgb=None):
        check_name(name)
        if self.tag_by_name(name) is not None:
            raise SoapFault("mail.ALREADY_EXISTS", "tag already exists: %s" % name, [("name", "STR", name)])
        if self.next_tag_id >= FIRST_ITEM_ID:
            raise SoapFault("mail.TOO_MANY_TAGS", "too many tags")
        t = Item("tag", self.next_tag_id, 8)
        self.next_tag_id += 1
        t.name, t.color, t.rgb = name, color, rgb
        self.items[t.id] = t
        self.touch(t, content=True)
        return t

    def add_item(self, kind, folder_id, **fields):
        self.folder(folder_id)
        it = Item(kind, self.new_id(), folder_id)
        for k, v in fields.items():
            setattr(it, k, v)
        self.check_tags(it.tags)
        self.items[it.id] = it
        self.touch(it, content=True)
        return it

    def check_tags(self, names):
        for n in names:
            if self.tag_by_name(n) is None:
                raise SoapFault("mail.NO_SUCH_TAG", "no such tag: %s" % n, [("name", "STR", n)])

    def delete(self, item):
        doomed = [item]
        if item.kind == "folder":
            if item.id in SPECIAL_FOLDERS:
                raise SoapFault("mail.IMMUTABLE_OBJECT", "cannot delete a system folder: %s" % item.id)
            for f in self.descendants(item.id) + [item]:
                doomed.extend(self.contents(f.id))
                if f is not item:
                    doomed.append(f)
        elif item.kind == "tag":
            for other in self.items.values():
                if item.name in other.tags:
                    other.tags = [t for t in other.tags if t != item.name]
                    self.touch(other)
        seen = set()
        for it in doomed:
            if it.id in seen or it.id not in self.items:
                continue
            seen.add(it.id)
            del self.items[it.id]
            self.tombstones.append((self.bump(), it.id, it.kind, it.folder_id))

    def move(self, item, folder_id):
        target = self.folder(folder_id)
        if item.folder_id == target.id:
            return
        if item.kind == "folder":
            if item.id in SPECIAL_FOLDERS:
                raise SoapFault("mail.IMMUTABLE_OBJECT", "cannot move a system folder: %s" % item.id)
            if target.id == item.id or target in self.descendants(item.id):
                raise SoapFault("mail.CANNOT_CONTAIN", "cannot move a folder into itself")
            other = self.child_named(target.id, item.name)
            if other is not None and other is not item:
                raise SoapFault("mail.ALREADY_EXISTS", "object with that name already exists: %s" % item.name,
                                [("name", "STR", item.name)])
        item.folder_id = target.id
        self.touch(item)

    def rename(self, item, name):
        if item.name == name:
            return
        check_name(name)
        if item.kind == "folder":
            if item.id in SPECIAL_FOLDERS:
                raise SoapFault("mail.IMMUTABLE_OBJECT", "cannot rename a system folder: %s" % item.id)
            other = self.child_named(item.folder_id, name)
            if other is not None and other is not item:
                raise SoapFault("mail.ALREADY_EXISTS", "object with that name already exists: %s" % name,
                                [("name", "STR", name)])
        elif item.kind == "tag":
            other = self.tag_by_name(name)
            if other is not None and other is not item:
                raise SoapFault("mail.ALREADY_EXISTS", "tag already exists: %s" % name)
            for it in self.items.values():
                if item.name in it.tags:
                    it.tags = [name if t == item.name else t for t in it.tags]
        item.name = name
        self.touch(item)

    def set_flags(self, item, flags):
        flags = "".join(sorted(set(flags), key=flags.index))
        if item.flags != flags:
            item.flags = flags
            self.touch(item)

    def set_tags(self, item, names):
        self.check_tags(names)
        if item.tags != list(names):
            item.tags = list(names)
            self.touch(item)

    # --- sync --------------------------------------------------------------------------
    def changes_since(self, token):
        """Items and tombstones changed after the token, in change order."""
        start = bisect.bisect_right(self.change_ms, token)
        items = [i for ms, i in zip(self.change_ms[start:], self.changed[start:])
                 if i.ms == ms and self.items.get(i.id) is i]
        dead = [t for t in self.tombstones if t[0] > token]
        return items, dead


def check_name(name):
    if not name or not name.strip() or "/" in name or len(name) > 128 or any(ord(c) < 32 for c in name):
        raise SoapFault("mail.INVALID_NAME", "invalid name: %r" % name, [("name", "STR", name or "")])


def rights_of(folder, grantee_id):
    """Rights letters a grantee holds on a folder through its grants."""
    letters = ""
    for g in folder.grants:
        if g.get("gt") in ("all", "pub") or g.get("kvd") == grantee_id:
            letters += g.get("perm", "")
    return "".join(c for c in RIGHTS if c in letters)


DEFAULT_SERVER_ATTRS = {"korvexMailPort": "80", "korvexMailSSLPort": "443", "korvexMailMode": "both"}


def new_server(name, attrs=None, server_id=None):
    a = dict(DEFAULT_SERVER_ATTRS)
    a.update({k: str(v) for k, v in (attrs or {}).items()})
    a["korvexServiceHostname"] = name
    return {"id": server_id or str(uuid.uuid4()), "name": name, "attrs": a}


class Account:
    def __init__(self, name, password, account_id=None, display_name=None):
        self.name = name
        self.id = account_id or str(uuid.uuid4())
        self.password = password
        self.display_name = display_name or name.split("@")[0]
        self.status = "active"  # active | maintenance | closed
        self.must_change_password = False
        self.password_history = [password]
        self.two_factor_code = None
        self.trusted_tokens = {}  # token -> device id
        self.is_admin = False  # may sign in on the admin path
        self.aliases = []
        self.version = None  # the server version this account's GetInfo reports; None: the directory's
        self.attrs = {}
        self.prefs = {}
        self.identities = []  # {"id", "name", "attrs": {}}
        self.signatures = []  # {"id", "name", "type", "content"} or with "contents": [(type, text)]
        self.rights = []  # {"right", "gt", "kvd", "d"}: what others may do on this account's behalf
        self.metadata = {}  # section -> {name: value}
        self.mailbox = Mailbox(self)

    def matches(self, by, value):
        if by == "id":
            return value.lower() == self.id.lower()
        v = value.lower()
        return v == self.name.lower() or v in (a.lower() for a in self.aliases)


class Session:
    def __init__(self, account, lifetime_ms, admin=False):
        self.token = uuid.uuid4().hex + uuid.uuid4().hex
        self.account = account
        self.admin = admin  # signed in on the admin path
        self.session_id = str(int(time.time() * 1000) % 100000000)
        self.expires = time.time() + lifetime_ms / 1000.0
        self.lifetime_ms = lifetime_ms


class Directory:
    """All accounts of the server, their sessions, uploads and the GAL; one lock guards it all."""

    def __init__(self, spool, version, hostname="127.0.0.1"):
        self.lock = threading.RLock()
        self.spool = spool
        self.version = version
        self.hostname = hostname
        self.token_lifetime_ms = 172800000
        self.sync_page_size = 0  # 0: no paging
        # Bytes one upload request's files may hold, by account name (None: every account).
        self.upload_limits = {}
        # Zip answers changed for fuzzing, by account name (None: every account): [next seed].
        self.zip_mutate = {}
        self.zip_faults = {}  # account name -> [fault kind, answers left]
        self.accounts = []
        self.sessions = {}
        self.uploads = {}  # upload id -> (account id, Blob, file name, content type)
        self.gal = []  # {"id", "attrs": {}}
        self.dls = []  # {"name", "display", "members": [addresses], "rights": [aces]}
        # mail servers by service host name: {"id", "name", "attrs": {}}
        self.servers = {hostname.lower(): new_server(hostname)}

    def upload_limit(self, account):
        """The upload limit of the account: its own, else the server's; None for no limit."""
        own = self.upload_limits.get(account.name)
        return own if own is not None else self.upload_limits.get(None)

    def find_account(self, by, value):
        for a in self.accounts:
            if a.matches(by, value):
                return a
        return None

    def add_account(self, account):
        if self.find_account("name", account.name) is not None:
            raise ValueError("account exists: %s" % account.name)
        self.accounts.append(account)
        return account

    def new_session(self, account, admin=False):
        s = Session(account, self.token_lifetime_ms, admin)
        self.sessions[s.token] = s
        return s

    def session_for(self, token):
        """Token -> live session; faults AUTH_REQUIRED without a token, AUTH_EXPIRED otherwise."""
        if not token:
            raise SoapFault("service.AUTH_REQUIRED", "no valid authtoken present")
        s = self.sessions.get(token)
        if s is None or s.expires <= time.time():
            raise SoapFault("service.AUTH_EXPIRED", "auth credentials have expired")
        return s

    def expire_sessions(self, account=None):
        for tok, s in list(self.sessions.items()):
            if account is None or s.account is account:
                del self.sessions[tok]
