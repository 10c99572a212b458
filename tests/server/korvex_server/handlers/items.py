"""Documents (GetItem, SaveDocument), CreateTag, contacts and GetAppointment/GetTask.

Contact attributes are a dict of name -> text, or a list of texts for a name given more than once
(the certificate lists). Without replace="1", ModifyContact merges: an `a` with only `n` clears
the name, `op="+"` adds a value to its list, any other `a` sets the value (empty text removes it).
"""

from ..model import KIND_ELEMENT
from ..soap import NS_MAIL, SoapFault, child, children, int_value
from . import handler
from .mail import _names_from
from .sync import tag_attrs, tag_names_text

BRIEFCASE = 16


def upload_of(call, aid):
    up = call.dir.uploads.get(aid or "")
    if up is None or up[0] != call.auth().account.id:
        raise SoapFault("mail.NO_SUCH_UPLOAD", "upload not found: %s" % aid, [("id", "STR", aid or "")])
    return up


def _common(mbox, it):
    return {"id": it.id, "l": it.folder_id, "f": it.flags or None, "t": ",".join(mbox.tag_ids(it.tags)) or None,
            "tn": tag_names_text(it.tags) or None, "ms": it.ms, "rev": it.rev, "md": it.md}


def _doc_attrs(mbox, doc):
    a = _common(mbox, doc)
    a.update({"name": doc.name, "ct": doc.content_type, "ver": doc.ver, "s": doc.size})
    return a


@handler(NS_MAIL, "GetItemRequest")
def get_item(call):
    mbox = call.mailbox()
    spec = child(call.el, "item")
    if spec is None or spec.get("id") is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: item")
    it = mbox.get(int_value(spec.get("id"), "item id"))
    x = call.answer("GetItemResponse", NS_MAIL)
    if it.kind == "document":
        x.leaf("doc", attrs=_doc_attrs(mbox, it))
    elif it.kind in KIND_ELEMENT:
        x.leaf(KIND_ELEMENT[it.kind], attrs=_common(mbox, it))
    else:
        x.leaf(it.kind, attrs={"id": it.id, "name": it.name, "l": it.folder_id, "ms": it.ms})
    return x.end("GetItemResponse").text()


def _check_free(mbox, folder_id, name, but=None):
    """Faults ALREADY_EXISTS, naming the holder as "<account id>:<item id>", when a document has the name."""
    for other in mbox.contents(folder_id):
        if other is not but and other.kind == "document" and (other.name or "").lower() == name.lower():
            raise SoapFault("mail.ALREADY_EXISTS", "an item named %s already exists" % name,
                            [("name", "STR", name), ("id", "IID", "%s:%s" % (mbox.account.id, other.id))])


@handler(NS_MAIL, "SaveDocumentRequest")
def save_document(call):
    mbox = call.mailbox()
    spec = child(call.el, "doc")
    upload = child(spec, "upload") if spec is not None else None
    if spec is None or upload is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: doc/upload")
    up = upload_of(call, upload.get("id"))
    name = spec.get("name") or up[2] or "-unnamed-"
    ct = spec.get("ct") or up[3] or "application/octet-stream"
    if spec.get("id"):
        doc = mbox.get(int_value(spec.get("id"), "document id"), "document")
        if spec.get("ver") and int_value(spec.get("ver"), "version") != doc.ver:
            raise SoapFault("mail.MODIFY_CONFLICT", "document %s is at version %s" % (doc.id, doc.ver))
        _check_free(mbox, doc.folder_id, name, doc)
        doc.name, doc.content_type, doc.blob = name, ct, up[1]
        doc.ver += 1
        mbox.touch(doc, content=True)
    else:
        folder = mbox.folder(int_value(spec.get("l"), "folder id") if spec.get("l") else BRIEFCASE)
        _check_free(mbox, folder.id, name)
        doc = mbox.add_item("document", folder.id, name=name, content_type=ct, blob=up[1],
                            flags=spec.get("f") or "")
    del call.dir.uploads[upload.get("id")]
    x = call.answer("SaveDocumentResponse", NS_MAIL)
    x.leaf("doc", attrs={"id": doc.id, "ver": doc.ver, "name": doc.name})
    return x.end("SaveDocumentResponse").text()


@handler(NS_MAIL, "CreateTagRequest")
def create_tag(call):
    mbox = call.mailbox()
    spec = child(call.el, "tag")
    if spec is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: tag")
    rgb = spec.get("rgb")
    if rgb is not None and (len(rgb) != 7 or rgb[0] != "#" or any(c not in "0123456789abcdefABCDEF" for c in rgb[1:])):
        raise SoapFault("service.INVALID_REQUEST", "invalid rgb: %s" % rgb)
    t = mbox.add_tag(spec.get("name"), spec.get("color"), rgb)
    x = call.answer("CreateTagResponse", NS_MAIL)
    x.leaf("tag", attrs=tag_attrs(t))
    return x.end("CreateTagResponse").text()


# --- contacts ----------------------------------------------------------------------------------
def _add_value(attrs, name, value):
    old = attrs.get(name)
    if old is None:
        attrs[name] = value
    elif isinstance(old, list):
        old.append(value)
    else:
        attrs[name] = [old, value]


def _photo(call, attrs, a):
    up = upload_of(call, a.get("aid"))
    attrs["image"] = {"filename": a.get("filename") or up[2], "ct": a.get("ct") or up[3], "size": up[1].size}
    del call.dir.uploads[a.get("aid")]


def _read_attrs(call, el, attrs, merge):
    for a in children(el, "a"):
        name = a.get("n")
        if not name:
            raise SoapFault("service.INVALID_REQUEST", "missing required attribute: n")
        if name == "image" and a.get("aid"):
            _photo(call, attrs, a)
        elif not merge:
            _add_value(attrs, name, a.text or "")
        elif a.text is None and a.get("op") is None:
            attrs.pop(name, None)  # a clearing element
        elif a.get("op") == "+":
            _add_value(attrs, name, a.text or "")
        elif a.get("op") == "-":
            old = attrs.get(name)
            kept = [v for v in (old if isinstance(old, list) else [old]) if v is not None and v != (a.text or "")]
            attrs.pop(name, None)
            for v in kept:
                _add_value(attrs, name, v)
        elif a.text:
            attrs[name] = a.text
        else:
            attrs.pop(name, None)


def _read_members(el, members):
    for m in children(el, "m"):
        op = m.get("op")
        if op == "reset":
            del members[:]
            continue
        if not m.get("type") or m.get("value") is None:
            raise SoapFault("service.INVALID_REQUEST", "a member needs type and value")
        entry = {"type": m.get("type"), "value": m.get("value")}
        if op == "-":
            members[:] = [x for x in members if x != entry]
        else:
            members.append(entry)


def _write_contact(x, mbox, it, wanted=None):
    x.open("cn", _common(mbox, it))
    for name in sorted(it.attrs):
        if wanted and name not in wanted:
            continue
        value = it.attrs[name]
        if name == "image" and isinstance(value, dict):
            x.leaf("a", attrs={"n": "image", "filename": value.get("filename"), "ct": value.get("ct"),
                               "s": value.get("size"), "part": value.get("part")})
            continue
        for v in value if isinstance(value, list) else [value]:
            x.leaf("a", v, {"n": name})
    for m in it.members:
        x.leaf("m", attrs={"type": m.get("type"), "value": m.get("value")})
    x.end("cn")


@handler(NS_MAIL, "CreateContactRequest")
def create_contact(call):
    mbox = call.mailbox()
    spec = child(call.el, "cn")
    if spec is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: cn")
    folder = mbox.folder(int_value(spec.get("l"), "folder id") if spec.get("l") else 7)
    attrs, members = {}, []
    _read_attrs(call, spec, attrs, False)
    _read_members(spec, members)
    names = _names_from(mbox, spec) or []
    it = mbox.add_item("contact", folder.id, attrs=attrs, members=members, tags=names)
    x = call.answer("CreateContactResponse", NS_MAIL)
    _write_contact(x, mbox, it)
    return x.end("CreateContactResponse").text()


@handler(NS_MAIL, "ModifyContactRequest")
def modify_contact(call):
    mbox = call.mailbox()
    spec = child(call.el, "cn")
    if spec is None or spec.get("id") is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: cn")
    it = mbox.get(int_value(spec.get("id"), "contact id"), "contact")
    replace = call.el.get("replace") == "1"
    attrs = {} if replace else {k: (list(v) if isinstance(v, list) else v) for k, v in it.attrs.items()}
    members = [] if replace else list(it.members)
    _read_attrs(call, spec, attrs, not replace)
    _read_members(spec, members)
    names = _names_from(mbox, spec)
    it.attrs, it.members = attrs, members
    if names is not None:
        mbox.set_tags(it, names)
    mbox.touch(it, content=True)
    x = call.answer("ModifyContactResponse", NS_MAIL)
    _write_contact(x, mbox, it)
    return x.end("ModifyContactResponse").text()


def _contact_id(text):
    """A contact id, also in the form "<account id>:<id>"."""
    return int_value((text or "").rpartition(":")[2], "contact id")


@handler(NS_MAIL, "GetContactsRequest")
def get_contacts(call):
    from . import gal
    if gal.answers_contacts(call):
        return gal.get_contacts(call)
    mbox = call.mailbox()
    wanted = [a.get("n") for a in children(call.el, "a") if a.get("n")]
    ids = [_contact_id(c.get("id")) for c in children(call.el, "cn")]
    found = [mbox.get(i, "contact") for i in ids] if ids else \
        [i for i in sorted(mbox.items.values(), key=lambda i: i.id) if i.kind == "contact"]
    x = call.answer("GetContactsResponse", NS_MAIL)
    for it in found:
        _write_contact(x, mbox, it, wanted)
    return x.end("GetContactsResponse").text()


def _get_calendar_item(call, kind):
    mbox = call.mailbox()
    it = mbox.get(int_value(call.el.get("id"), "item id"), kind)
    name = call.name.replace("Request", "Response")
    x = call.answer(name, NS_MAIL)
    a = _common(mbox, it)
    from .calendar import is_orphan, write_invites, write_replies
    a["uid"] = it.uid
    a["nextAlarm"] = it.next_alarm
    a["orphan"] = "1" if is_orphan(it) else None
    x.open(KIND_ELEMENT[kind], a)
    write_invites(x, it)
    write_replies(x, it)
    x.end(KIND_ELEMENT[kind])
    return x.end(name).text()


handler(NS_MAIL, "GetAppointmentRequest")(lambda call: _get_calendar_item(call, "appointment"))
handler(NS_MAIL, "GetTaskRequest")(lambda call: _get_calendar_item(call, "task"))
