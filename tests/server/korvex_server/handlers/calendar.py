"""SetAppointmentRequest and SetTaskRequest, and the full invites that GetAppointment/GetTask answer.

A stored invite is a dict: "kind" (default, except or cancel), "seq", "tz" (the zone elements of
its m), "comp" (the inv attributes as plain values, plus "ptst", "subject", "start", "end", the date
elements "s", "e", "exceptId", the organizer "or", the attendees "at", "recur", "alarm" and "xprop"
as element trees), "body", "html" and "attach" (the upload ids). An element tree is a dict of
"name", "attrs", "text" and "children", so that the control's dump can show it.
"""

from ..soap import NS_MAIL, SoapFault, child, children, int_value, local
from . import handler
from .items import upload_of
from .mail import _names_from

DEFAULT_FOLDER = {"appointment": 10, "task": 15}
DATE_ELEMENTS = ("s", "e", "exceptId")
TREE_ELEMENTS = ("recur", "alarm")


def tree(el):
    return {"name": local(el), "attrs": dict(el.attrib), "text": (el.text or "").strip() or None,
            "children": [tree(c) for c in el if isinstance(c.tag, str)]}


def write_tree(x, t):
    if t["children"]:
        x.open(t["name"], t["attrs"])
        for c in t["children"]:
            write_tree(x, c)
        x.end(t["name"])
    else:
        x.leaf(t["name"], t.get("text"), t["attrs"])


def _bodies(m):
    """(plain, html) of an m's mp element."""
    mp = child(m, "mp")
    if mp is None:
        return None, None
    parts = [mp] if mp.get("ct") != "multipart/alternative" else children(mp, "mp")
    found = {}
    for p in parts:
        content = child(p, "content")
        if content is not None:
            found.setdefault(p.get("ct"), content.text or "")
    return found.get("text/plain"), found.get("text/html")


def _read_invite(call, kind, wrapper):
    m = child(wrapper, "m")
    inv = child(m, "inv") if m is not None else None
    if inv is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: %s/m/inv" % kind)
    if kind == "cancel" and inv.get("method") is not None:
        raise SoapFault("service.INVALID_REQUEST", "a cancelled occurrence carries no method")
    comp = {k: v for k, v in inv.attrib.items()}
    if wrapper.get("ptst") is not None:
        comp["ptst"] = wrapper.get("ptst")
    comp["subject"] = inv.get("name", "")
    for name in DATE_ELEMENTS:
        el = child(inv, name)
        if el is not None:
            if el.get("d") is None:
                raise SoapFault("service.INVALID_REQUEST", "missing required attribute: %s/d" % name)
            comp[name] = dict(el.attrib)
    if kind == "except" and "exceptId" not in comp:
        raise SoapFault("service.INVALID_REQUEST", "an exception needs its exceptId")
    if kind == "cancel" and ("exceptId" not in comp or "s" not in comp):
        raise SoapFault("service.INVALID_REQUEST", "a cancelled occurrence needs s and exceptId")
    comp["start"] = comp.get("s", {}).get("d")
    comp["end"] = comp.get("e", {}).get("d")
    org = child(inv, "or")
    if org is not None:
        comp["or"] = dict(org.attrib)
    comp["at"] = [dict(a.attrib) for a in children(inv, "at")]
    for name in TREE_ELEMENTS:
        el = child(inv, name)
        if el is not None:
            comp[name] = tree(el)
    comp["xprop"] = [dict(p.attrib) for p in children(inv, "xprop")]
    su = child(m, "su")
    if su is not None:
        comp["su"] = su.text or ""
    plain, html = _bodies(m)
    attach = child(m, "attach")
    aids = [a for a in (attach.get("aid") or "").split(",") if a] if attach is not None else []
    for aid in aids:
        upload_of(call, aid)  # an unknown upload faults
    return {"kind": kind, "seq": int_value(inv.get("seq", "0"), "sequence"),
            "tz": [tree(t) for t in children(m, "tz")], "comp": comp, "body": plain, "html": html,
            "attach": aids}


def _set_calendar_item(call, kind):
    mbox = call.mailbox()
    default = child(call.el, "default")
    if default is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: default")
    invites = [_read_invite(call, "default", default)]
    invites += [_read_invite(call, "except", e) for e in children(call.el, "except")]
    invites += [_read_invite(call, "cancel", c) for c in children(call.el, "cancel")]
    folder = mbox.folder(int_value(call.el.get("l"), "folder id") if call.el.get("l") else DEFAULT_FOLDER[kind])
    names = _names_from(mbox, call.el)
    uid = invites[0]["comp"].get("uid")
    existing = [i for i in mbox.items.values() if i.kind == kind and uid and i.uid == uid]
    if existing:
        it = existing[0]
        it.invites = invites
        it.subject = invites[0]["comp"]["subject"]
        if it.folder_id != folder.id:
            mbox.move(it, folder.id)
        if names is not None:
            mbox.set_tags(it, names)
        mbox.touch(it, content=True)
    else:
        it = mbox.add_item(kind, folder.id, uid=uid or "%s-%d" % (kind, mbox.counter), invites=invites,
                           subject=invites[0]["comp"]["subject"], tags=names or [])
    it.next_alarm = call.el.get("nextAlarm")
    name = call.name.replace("Request", "Response")
    attrs = {"calItemId": it.id}
    if kind == "appointment":
        attrs = {"calItemId": it.id, "apptId": it.id}
    x = call.answer(name, NS_MAIL, attrs)
    x.leaf("default", attrs={"id": "%d-%d" % (it.id, it.id + 1)})
    for n, inv in enumerate(invites[1:], start=1):
        if inv["kind"] == "except":
            x.leaf("except", attrs={"id": "%d-%d" % (it.id, it.id + 1 + n),
                                    "recurId": inv["comp"]["exceptId"]["d"]})
    return x.end(name).text()


handler(NS_MAIL, "SetAppointmentRequest")(lambda call: _set_calendar_item(call, "appointment"))
handler(NS_MAIL, "SetTaskRequest")(lambda call: _set_calendar_item(call, "task"))


def write_invites(x, it):
    """The item's invites as GetAppointment/GetTask answer them."""
    for n, inv in enumerate(it.invites):
        comp = inv.get("comp", {})
        x.open("inv", {"seq": inv.get("seq", 0), "id": it.id + 1 + n, "compNum": 0, "type": inv.get("kind")})
        for t in inv.get("tz") or []:
            write_tree(x, t)
        attrs = {k: v for k, v in sorted(comp.items()) if not isinstance(v, (dict, list))}
        x.open("comp", attrs)
        for name in DATE_ELEMENTS:
            if isinstance(comp.get(name), dict):
                x.leaf(name, attrs=comp[name])
        if isinstance(comp.get("or"), dict):
            x.leaf("or", attrs=comp["or"])
        for a in comp.get("at") or []:
            x.leaf("at", attrs=a)
        for name in TREE_ELEMENTS:
            if isinstance(comp.get(name), dict) and "name" in comp[name]:
                write_tree(x, comp[name])
        for p in comp.get("xprop") or []:
            x.leaf("xprop", attrs=p)
        if inv.get("body") is not None:
            x.leaf("desc", inv["body"])
        if inv.get("html") is not None:
            x.leaf("descHtml", inv["html"])
        x.end("comp")
        x.end("inv")

