"""SyncRequest and GetFolderRequest."""

import re
from datetime import datetime, timezone

from .. import model
from ..model import KIND_ELEMENT, rights_of
from ..soap import NS_MAIL, SoapFault, Xml, child, int_value
from . import handler, push


def tag_names_text(names):
    return ",".join(n.replace("\\", "\\\\").replace(",", "\\,") for n in names)


def _tag_attrs(mbox, item):
    return {"f": item.flags, "t": ",".join(mbox.tag_ids(item.tags)), "tn": tag_names_text(item.tags)}


class View:
    """What the caller may see of a mailbox: everything of its own, granted folders of another's."""

    def __init__(self, mbox, viewer_id):
        self.mbox = mbox
        self.own = viewer_id == mbox.account.id
        self.rights = {}
        self.visible = set()
        if not self.own:
            for f in mbox.folders():
                r = rights_of(f, viewer_id)
                if r:
                    self.rights[f.id] = r
                    g = f
                    while g.id not in self.visible:
                        self.visible.add(g.id)
                        g = mbox.items[g.folder_id]

    def sees_folder(self, fid):
        return self.own or fid in self.visible

    def reads(self, fid):
        return self.own or "r" in self.rights.get(fid, "")


def folder_attrs(mbox, f, view=None, counts=False):
    a = {"id": f.id, "name": f.name, "l": f.folder_id, "view": f.view, "f": f.flags or None,
         "color": f.color, "rgb": f.rgb, "ms": f.ms, "rev": f.rev, "md": f.md}
    if view is not None and not view.own:
        a["perm"] = view.rights.get(f.id, "")
    if f.id not in (1, 11):
        a["absFolderPath"] = mbox.folder_path(f)
    if counts:
        items = mbox.contents(f.id)
        a["n"] = len(items)
        a["u"] = sum(1 for i in items if "u" in i.flags)
        a["s"] = sum(i.size for i in items)
    return a


def is_link(f):
    return (f.attrs or {}).get("link") == "1"


def link_attrs(f):
    """A mountpoint as sync answers list it: the owner of the shared folder and its view."""
    return {"id": f.id, "name": f.name, "l": f.folder_id, "owner": f.attrs.get("owner"), "zid": f.attrs.get("zid"),
            "rid": f.attrs.get("rid"), "view": f.view, "ms": f.ms, "rev": f.rev}


def write_acl(x, f):
    if not f.grants:
        return
    x.open("acl")
    for g in f.grants:
        x.leaf("grant", attrs={k: g.get(k) for k in ("perm", "gt", "kvd", "d", "pw")})
    x.end("acl")


def tag_attrs(t):
    return {"id": t.id, "name": t.name, "color": t.color, "rgb": t.rgb, "ms": t.ms, "rev": t.rev, "md": t.md}


def _appt_end_ms(item):
    """End of the last occurrence in ms, or None when unknown or open-ended."""
    for inv in item.invites:
        comp = inv.get("comp", {})
        if comp.get("recur"):
            return None
    comp = item.invites[0].get("comp", {}) if item.invites else {}
    end = comp.get("end") or comp.get("due")
    if isinstance(end, (int, float)):
        return int(end)
    if isinstance(end, str):
        m = re.match(r"(\d{8})(?:T(\d{6}))?(Z?)$", end)
        if m:
            dt = datetime.strptime(m.group(1) + (m.group(2) or "000000"), "%Y%m%d%H%M%S")
            return int(dt.replace(tzinfo=timezone.utc).timestamp() * 1000)
    return None


def _kept(item, cutoff):
    if cutoff is None or item.kind != "appointment":
        return True
    end = _appt_end_ms(item)
    return end is None or end >= cutoff


def _write_folder_tree(x, mbox, f, view, cutoff):
    if not view.sees_folder(f.id):
        return
    if is_link(f):
        x.leaf("link", attrs=link_attrs(f))
        return
    x.open("folder", folder_attrs(mbox, f, view))
    write_acl(x, f)
    if view.reads(f.id):
        if f.id == 8:
            for t in sorted(mbox.tags(), key=lambda t: t.id):
                x.leaf("tag", attrs=tag_attrs(t))
        by_kind = {}
        for it in mbox.contents(f.id):
            if _kept(it, cutoff):
                by_kind.setdefault(it.kind, []).append(str(it.id))
        for kind in ("message", "contact", "appointment", "task", "document"):
            if kind in by_kind:
                x.leaf(KIND_ELEMENT[kind], attrs={"ids": ",".join(by_kind[kind])})
    for sub in mbox.subfolders(f.id):
        _write_folder_tree(x, mbox, sub, view, cutoff)
    x.end("folder")


def _item_attrs(mbox, it, token):
    a = {"id": it.id, "l": it.folder_id}
    if it.kind in ("message", "contact"):
        if it.kind == "message":
            a["d"] = it.date_ms
            a["s"] = it.size
            a["cid"] = -it.id
        if it.rev <= token:  # only metadata changed since the token
            a.update(_tag_attrs(mbox, it))
    elif it.kind in ("appointment", "task"):
        a["uid"] = it.uid
        from .calendar import is_orphan
        if it.kind == "appointment" and is_orphan(it):
            a["orphan"] = "1"
    elif it.kind == "document":
        # The flags always (they mark a note); name, version and tags only for a change of them
        # alone, as for messages: without them the client fetches the new content.
        a.update({"f": it.flags, "ct": it.content_type, "s": it.size})
        if it.rev <= token:
            a.update(_tag_attrs(mbox, it))
            a.update({"name": it.name, "ver": it.ver})
    a.update({"ms": it.ms, "rev": it.rev, "md": it.md})
    return a


def _in_subtree(mbox, fid, root):
    seen = set()
    while fid is not None and fid not in seen:
        if fid == root:
            return True
        seen.add(fid)
        f = mbox.items.get(fid)
        if f is None or f.folder_id == fid:
            return False
        fid = f.folder_id
    return False


def _delta(x, mbox, view, token, root, page_size):
    items, dead = mbox.changes_since(token)
    if root:
        items = [i for i in items if _in_subtree(mbox, i.id if i.kind == "folder" else i.folder_id, root)]
        dead = [d for d in dead if _in_subtree(mbox, d[3], root) or d[3] == d[1]]
    folders = [i for i in items if i.kind == "folder" and i.id != 11 and view.sees_folder(i.id)]
    tags = [i for i in items if i.kind == "tag" and view.own]
    rest = [("item", i.ms, i) for i in items if i.kind in KIND_ELEMENT and view.reads(i.folder_id)]
    rest += [("dead", d[0], d) for d in dead if view.own or view.reads(d[3])]
    rest.sort(key=lambda r: r[1])
    more = False
    new_token = mbox.counter
    if page_size and len(rest) > page_size:
        cut = rest[page_size - 1][1]
        rest = [r for r in rest if r[1] <= cut]
        more = True
        new_token = cut
    depth = lambda f: len(mbox.folder_path(f).split("/"))
    for f in sorted(folders, key=lambda f: (depth(f), f.ms)):
        if is_link(f):
            x.leaf("link", attrs=link_attrs(f))
            continue
        x.open("folder", folder_attrs(mbox, f, view))
        write_acl(x, f)
        x.end("folder")
    for t in sorted(tags, key=lambda t: t.ms):
        x.leaf("tag", attrs=tag_attrs(t))
    for kind, _, it in rest:
        if kind == "item":
            x.leaf(KIND_ELEMENT[it.kind], attrs=_item_attrs(mbox, it, token))
    gone = [str(d[1]) for kind, _, d in rest if kind == "dead"]
    if gone:
        x.leaf("deleted", attrs={"ids": ",".join(gone)})
    return new_token, more


@handler(NS_MAIL, "SyncRequest")
def sync_request(call):
    me = call.auth().account
    mbox = call.mailbox()
    view = View(mbox, me.id)
    el = call.el
    token_text = el.get("token")
    root = int_value(el.get("l") or 0, "folder id")
    cutoff = int_value(el.get("calCutoff"), "calendar cut-off") if el.get("calCutoff") else None
    if root and (root not in mbox.items or mbox.items[root].kind != "folder" or not view.sees_folder(root)):
        raise SoapFault("mail.NO_SUCH_FOLDER", "no such folder: %s" % root, [("id", "IID", str(root))])
    x = Xml()
    more = False
    if token_text:
        token = int_value(token_text, "sync token")
        if token > mbox.counter:
            raise SoapFault("mail.MUST_RESYNC", "sync token is unknown to this mailbox: %s" % token_text,
                            [("token", "STR", token_text)])
        new_token, more = _delta(x, mbox, view, token, root, call.dir.sync_page_size)
    else:
        new_token = mbox.counter
        _write_folder_tree(x, mbox, mbox.items[root or 11], view, cutoff)
    head = {"token": new_token, "md": model.now_s()}
    if more:
        head["more"] = "1"
    push.sync_head(mbox, token_text, head)
    out = call.answer("SyncResponse", NS_MAIL, head)
    out.raw(x.text())
    return out.end("SyncResponse").text()


def _write_get_folder(x, mbox, f, view, depth):
    if not view.sees_folder(f.id):
        return
    x.open("folder", folder_attrs(mbox, f, view, counts=True))
    write_acl(x, f)
    if depth != 0:
        for sub in mbox.subfolders(f.id):
            _write_get_folder(x, mbox, sub, view, depth - 1)
    x.end("folder")


@handler(NS_MAIL, "GetFolderRequest")
def get_folder(call):
    me = call.auth().account
    mbox = call.mailbox()
    view = View(mbox, me.id)
    spec = child(call.el, "folder")
    base = mbox.items[1]
    if spec is not None:
        if spec.get("l"):
            base = mbox.folder(int_value(spec.get("l"), "folder id"))
        elif spec.get("path"):
            base = mbox.folder_by_path(spec.get("path"))
    if not view.sees_folder(base.id):
        raise SoapFault("mail.NO_SUCH_FOLDER", "no such folder: %s" % base.id)
    depth = int_value(call.el.get("depth", "-1"), "depth")
    x = call.answer("GetFolderResponse", NS_MAIL)
    _write_get_folder(x, mbox, base, view, depth)
    return x.end("GetFolderResponse").text()
