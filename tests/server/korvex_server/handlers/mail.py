"""Folder creation, the action calls and AddMsgRequest."""

from .. import mime
from ..soap import NS_MAIL, SoapFault, child, children, int_value
from . import handler, push
from .sync import folder_attrs, tag_names_text, write_acl

GRANT_KEYS = ("perm", "gt", "kvd", "d", "pw")


def _read_grants(el):
    acl = child(el, "acl")
    if acl is None:
        return None
    return [{k: g.get(k) for k in GRANT_KEYS if g.get(k) is not None} for g in children(acl, "grant")]


def _names_from(mbox, el, create=True):
    """Tag names of an element's `tn` (names) or `t` (ids) attribute."""
    if el.get("tn") is not None:
        names = [n for n in _split_names(el.get("tn")) if n]
        for n in names:
            if mbox.tag_by_name(n) is None:
                if not create:
                    raise SoapFault("mail.NO_SUCH_TAG", "no such tag: %s" % n)
                mbox.add_tag(n)
        return [mbox.tag_by_name(n).name for n in names]
    if el.get("t") is not None:
        out = []
        for t in [t for t in el.get("t").split(",") if t.strip()]:
            tag = mbox.items.get(int_value(t, "tag id"))
            if tag is None or tag.kind != "tag":
                raise SoapFault("mail.NO_SUCH_TAG", "no such tag: %s" % t, [("id", "IID", t)])
            out.append(tag.name)
        return out
    return None


def _split_names(text):
    out, cur, esc = [], [], False
    for c in text:
        if esc:
            cur.append(c)
            esc = False
        elif c == "\\":
            esc = True
        elif c == ",":
            out.append("".join(cur))
            cur = []
        else:
            cur.append(c)
    out.append("".join(cur))
    return out


@handler(NS_MAIL, "CreateFolderRequest")
def create_folder(call):
    mbox = call.mailbox()
    spec = child(call.el, "folder")
    if spec is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: folder")
    name = spec.get("name")
    parent = int_value(spec.get("l", "1"), "folder id")
    existing = mbox.child_named(parent, name or "") if parent in mbox.items else None
    if existing is not None and spec.get("fie") == "1":
        f = existing
    else:
        f = mbox.add_folder(name, parent, spec.get("view"), spec.get("f", ""))
        grants = _read_grants(spec)
        if grants:
            f.grants = grants
    x = call.answer("CreateFolderResponse", NS_MAIL)
    x.open("folder", folder_attrs(mbox, f))
    write_acl(x, f)
    x.end("folder")
    return x.end("CreateFolderResponse").text()


ACTION_KINDS = {
    "FolderActionRequest": ("folder",),
    "MsgActionRequest": ("message",),
    "ContactActionRequest": ("contact",),
    "ItemActionRequest": None,  # any kind
}
ITEM_OPS = {"delete", "read", "!read", "flag", "!flag", "move", "tag", "!tag", "update", "rename", "trash"}
FOLDER_OPS = {"delete", "move", "rename", "update", "read", "empty", "trash"}


def _action(call):
    mbox = call.mailbox()
    act = child(call.el, "action")
    if act is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: action")
    op = (act.get("op") or "").lower()
    ids = [int_value(i, "item id") for i in (act.get("id") or "").split(",") if i.strip()]
    if not ids:
        raise SoapFault("service.INVALID_REQUEST", "missing required attribute: id")
    kinds = ACTION_KINDS[call.name]
    items = [mbox.get(i, kinds) for i in ids]
    for it in items:
        allowed = FOLDER_OPS if it.kind == "folder" else ITEM_OPS
        if op not in allowed:
            raise SoapFault("service.INVALID_REQUEST", "unknown operation for %s: %s" % (it.kind, act.get("op")))
    if op in ("move", "update", "rename") and act.get("l") is not None:
        mbox.folder(int_value(act.get("l"), "folder id"))
    names = _names_from(mbox, act)
    for it in items:
        _apply(mbox, it, op, act, names)
    x = call.answer(call.name.replace("Request", "Response"), NS_MAIL)
    x.leaf("action", attrs={"id": ",".join(str(i) for i in ids), "op": act.get("op")})
    return x.end(call.name.replace("Request", "Response")).text()


def _apply(mbox, it, op, act, names):
    if op == "delete":
        mbox.delete(it)
    elif op == "trash":
        mbox.move(it, 3)
    elif op == "move":
        mbox.move(it, int_value(act.get("l"), "folder id"))
    elif op in ("read", "!read"):
        targets = mbox.contents(it.id) if it.kind == "folder" else [it]
        for t in targets:
            flags = t.flags.replace("u", "")
            mbox.set_flags(t, flags if op == "read" else flags + "u")
    elif op in ("flag", "!flag"):
        flags = it.flags.replace("f", "")
        mbox.set_flags(it, flags + "f" if op == "flag" else flags)
    elif op in ("tag", "!tag"):
        if names is None:
            raise SoapFault("service.INVALID_REQUEST", "missing required attribute: tn or t")
        cur = list(it.tags)
        if op == "tag":
            cur += [n for n in names if n not in cur]
        else:
            cur = [n for n in cur if n not in names]
        mbox.set_tags(it, cur)
    elif op == "empty":
        for f in mbox.subfolders(it.id):
            mbox.delete(f)
        for c in mbox.contents(it.id):
            mbox.delete(c)
    elif op in ("rename", "update"):
        name = act.get("name")
        if act.get("l") is not None:
            mbox.move(it, int_value(act.get("l"), "folder id"))
        if name is not None and (it.kind in ("folder", "tag") or it.kind == "document"):
            if it.kind == "document":
                _rename_document(mbox, it, name)
            else:
                mbox.rename(it, name)
        elif op == "rename":
            raise SoapFault("service.INVALID_REQUEST", "missing required attribute: name")
        if op == "update":
            if act.get("f") is not None:
                keep = "a" if "a" in it.flags and it.kind == "message" else ""
                mbox.set_flags(it, act.get("f").replace("a", "") + keep)
            if names is not None and it.kind != "folder":
                mbox.set_tags(it, names)
            if it.kind == "folder":
                changed = False
                grants = _read_grants(act)
                if grants is not None:
                    it.grants, changed = grants, True
                for attr in ("color", "rgb", "view"):
                    if act.get(attr) is not None and getattr(it, attr) != act.get(attr):
                        setattr(it, attr, act.get(attr))
                        changed = True
                if changed:
                    mbox.touch(it)


def _rename_document(mbox, doc, name):
    for other in mbox.contents(doc.folder_id):
        if other is not doc and other.kind == "document" and (other.name or "").lower() == name.lower():
            raise SoapFault("mail.ALREADY_EXISTS", "an item named %s already exists" % name,
                            [("name", "STR", name), ("id", "IID", str(other.id))])
    if doc.name != name:
        doc.name = name
        mbox.touch(doc)


for _name in ACTION_KINDS:
    handler(NS_MAIL, _name)(_action)


@handler(NS_MAIL, "AddMsgRequest")
def add_msg(call):
    mbox = call.mailbox()
    m = child(call.el, "m")
    if m is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: m")
    aid = m.get("aid")
    up = call.dir.uploads.get(aid or "")
    if up is None or up[0] != call.auth().account.id:
        raise SoapFault("mail.NO_SUCH_UPLOAD", "upload not found: %s" % aid, [("id", "STR", aid or "")])
    folder = mbox.folder(int_value(m.get("l"), "folder id"))
    names = _names_from(mbox, m) or []
    blob = up[1]
    info = mime.summary(blob)
    flags = (m.get("f") or "")
    if info["has_attachment"] and "a" not in flags:
        flags += "a"
    date_ms = int_value(m.get("d"), "date") if m.get("d") else (info["date_ms"] or None)
    filtered = push.sent_filter(call, mbox, folder, flags, names)
    del call.dir.uploads[aid]
    x = call.answer("AddMsgResponse", NS_MAIL)
    if filtered is None:  # the sent-mail filter discarded it
        return x.end("AddMsgResponse").text()
    folder, flags, names = filtered
    it = mbox.add_item("message", folder.id, blob=blob, date_ms=date_ms, subject=info["subject"],
                       flags=flags, tags=names)
    x.leaf("m", attrs={"id": it.id, "l": it.folder_id, "f": it.flags, "t": ",".join(mbox.tag_ids(it.tags)),
                       "tn": tag_names_text(it.tags), "d": it.date_ms, "s": it.size, "cid": -it.id,
                       "ms": it.ms, "rev": it.rev, "md": it.md})
    return x.end("AddMsgResponse").text()
