"""SetAppointmentRequest and SetTaskRequest, and the full invites that GetAppointment/GetTask answer.

A stored invite is a dict: "kind" (default, except or cancel), "seq", "tz" (the zone elements of
its m), "comp" (the inv attributes as plain values, plus "ptst", "subject", "start", "end", the date
elements "s", "e", "exceptId" and "dur", the organizer "or", the attendees "at", "recur", "alarm"
and "xprop" as element trees), "body", "html" and "attach" (the upload ids); fixtures may add
"recurId", "mime_size" (the invite's MIME text padded to that many bytes) and "undefined_tz" (the
zones its dates name are not defined). An element tree is a dict of "name", "attrs", "text" and
"children", so that the control's dump can show it.

Fixtures and the add_appointment/add_task ops give invites in a shorter form that normalize_item
turns into the stored one (see its docstring).
"""

import re

from ..soap import NS_MAIL, SoapFault, child, children, int_value, local
from . import handler
from .items import upload_of
from .mail import _names_from
from .. import mime

DEFAULT_FOLDER = {"appointment": 10, "task": 15}
# Zones a date may name without defining them: the answer defines them.
KNOWN_ZONES = {
    "Europe/Berlin": {"stdoff": 60, "dayoff": 120,
                      "standard": {"week": -1, "wkday": 1, "mon": 10, "hour": 3, "min": 0, "sec": 0},
                      "daylight": {"week": -1, "wkday": 1, "mon": 3, "hour": 2, "min": 0, "sec": 0}},
    "America/New_York": {"stdoff": -300, "dayoff": -240,
                         "standard": {"week": 1, "wkday": 1, "mon": 11, "hour": 2, "min": 0, "sec": 0},
                         "daylight": {"week": 2, "wkday": 1, "mon": 3, "hour": 2, "min": 0, "sec": 0}},
    "UTC": {"stdoff": 0, "dayoff": 0},
}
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




# --- fixture form -----------------------------------------------------------------------------

def _text(v):
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, (list, tuple)):
        return ",".join(str(i) for i in v)
    return None if v is None else str(v)


def _node(name, attrs=None, children=None, text=None):
    return {"name": name, "attrs": {k: _text(v) for k, v in (attrs or {}).items() if v is not None},
            "text": text, "children": children or []}


def recur_tree(spec):
    """A "recur" tree from its parts: freq, interval, byday (day codes, or [ordinal, code] pairs),
    bysetpos, bymonthday, bymonth (numbers or lists), wkst (a day code), count, until; exclude
    (dates, in the zone exclude_tz) and cancel (recurIds of cancelled instances)."""
    rule = []
    if "interval" in spec:
        rule.append(_node("interval", {"ival": spec["interval"]}))
    if "bysetpos" in spec:
        rule.append(_node("bysetpos", {"poslist": spec["bysetpos"]}))
    if "byday" in spec:
        days = [_node("wkday", {"ordwk": d[0], "day": d[1]} if isinstance(d, (list, tuple)) else {"day": d})
                for d in spec["byday"]]
        rule.append(_node("byday", children=days))
    for key, name, attr in (("bymonthday", "bymonthday", "modaylist"), ("bymonth", "bymonth", "molist"),
                            ("wkst", "wkst", "day"), ("count", "count", "num"), ("until", "until", "d")):
        if key in spec:
            rule.append(_node(name, {attr: spec[key]}))
    parts = [_node("add", children=[_node("rule", {"freq": spec.get("freq")}, rule)])]
    if spec.get("exclude"):
        dates = _node("dates", {"tz": spec.get("exclude_tz")},
                      [_node("dtval", children=[_node("dt", {"d": d}) for d in spec["exclude"]])])
        parts.append(_node("exclude", children=[dates]))
    for rid in spec.get("cancel") or []:
        parts.append(_node("cancel", {"recurId": rid}))
    return _node("recur", children=parts)


def alarm_tree(spec):
    """An "alarm" tree: minutes (before the start unless after is set, related START or END) or abs
    (a date text), with desc and an xprop {name, value}."""
    if "abs" in spec:
        trigger = _node("abs", {"d": spec["abs"]})
    else:
        trigger = _node("rel", {"neg": None if spec.get("after") else "1", "m": spec.get("minutes", 0),
                                "related": spec.get("related")})
    children = [_node("trigger", children=[trigger])]
    if spec.get("desc") is not None:
        children.append(_node("desc", text=spec["desc"]))
    if spec.get("xprop"):
        children.append(_node("xprop", spec["xprop"]))
    return _node("alarm", {"action": "DISPLAY"}, children)


def zone_tree(zone_id, spec):
    children = [_node(part, spec[part]) for part in ("standard", "daylight") if spec.get(part)]
    return _node("tz", {"id": zone_id, "stdoff": spec.get("stdoff"), "dayoff": spec.get("dayoff")}, children)


def _person(p):
    p = dict(p)
    if "url" not in p and "a" in p:
        p["url"] = p["a"]
    if "d" not in p and "name" in p:
        p["d"] = p["name"]
    return {k: _text(v) for k, v in p.items() if v is not None}


FRIENDLY = ("subject", "location", "start", "end", "due", "tz", "organizer", "attendees", "recur", "alarm",
            "alarm_minutes", "body", "html", "seq", "recurId", "kind", "zones", "mime_size", "undefined_tz",
            "dur", "xprop", "comp")


def normalize_invite(kind, spec):
    """One invite of the short form: subject, location, start, end (a task's due is its end), tz (the
    zone of both dates), organizer and attendees ({a or url, d, role, ptst, cutype, rsvp}), recur
    (recur_tree's parts), alarm (alarm_tree's) or alarm_minutes, dur ({w, d, h, m, s, neg}), xprop
    ([{name, value}]), body, html, zones ({id: {stdoff, dayoff, standard, daylight}}), seq, kind,
    recurId; any other key is a component attribute (booleans as 1 and 0). A stored invite (one with
    "comp") is kept as it stands."""
    if "comp" in spec and isinstance(spec["comp"], dict) and not any(k in spec for k in ("subject", "start")):
        return spec
    comp = {k: _text(v) for k, v in spec.items() if k not in FRIENDLY}
    comp["name"] = spec.get("subject", "")
    comp["subject"] = spec.get("subject", "")
    if spec.get("location") is not None:
        comp["loc"] = spec["location"]
    tz = spec.get("tz")
    end = spec.get("end", spec.get("due") if kind == "task" else None)
    for key, value in (("s", spec.get("start")), ("e", end)):
        if value is not None:
            comp[key] = {"d": str(value), "tz": tz} if tz and not spec.get("allDay") else {"d": str(value)}
    comp["start"], comp["end"] = spec.get("start"), end
    if spec.get("organizer"):
        comp["or"] = _person(spec["organizer"])
    comp["at"] = [_person(a) for a in spec.get("attendees") or []]
    if isinstance(spec.get("recur"), dict):
        comp["recur"] = recur_tree(spec["recur"]) if "freq" in spec["recur"] else spec["recur"]
    if isinstance(spec.get("alarm"), dict):
        comp["alarm"] = alarm_tree(spec["alarm"]) if "name" not in spec["alarm"] else spec["alarm"]
    elif spec.get("alarm_minutes") is not None:
        comp["alarm"] = alarm_tree({"minutes": spec["alarm_minutes"]})
    if isinstance(spec.get("dur"), dict):
        comp["dur"] = {k: _text(v) for k, v in spec["dur"].items()}
    comp["xprop"] = [{k: _text(v) for k, v in p.items()} for p in spec.get("xprop") or []]
    zones = [zone_tree(z, v) for z, v in sorted((spec.get("zones") or {}).items())]
    inv = {"kind": spec.get("kind", "default"), "seq": int(spec.get("seq", 0)), "tz": zones, "comp": comp,
           "body": spec.get("body"), "html": spec.get("html"), "attach": []}
    for key in ("recurId", "mime_size", "undefined_tz"):
        if key in spec:
            inv[key] = spec[key]
    return inv


ITEM_KEYS = ("op", "folder", "uid", "tags", "flags", "invites", "orphan", "nextAlarm", "replies")


def normalize_item(kind, spec):
    """The invites of a fixture item: its "invites" list, or the item's own fields as its one invite."""
    invites = spec.get("invites")
    if invites is None:
        own = {k: v for k, v in spec.items() if k not in ITEM_KEYS}
        invites = [own]
    return [normalize_invite(kind, i) for i in invites]


# --- answers ------------------------------------------------------------------------------------

def is_orphan(it):
    """An item made only of exception instances."""
    return bool(getattr(it, "orphan", False)) or (
        bool(it.invites) and all(i.get("kind") == "except" for i in it.invites))


def invite_recur_id(inv):
    comp = inv.get("comp", {})
    return inv.get("recurId") or (comp.get("exceptId") or {}).get("d")


def _zones_of(inv):
    trees = list(inv.get("tz") or [])
    if inv.get("undefined_tz"):
        return trees
    defined = {t["attrs"].get("id") for t in trees}
    comp = inv.get("comp", {})
    for name in ("s", "e", "exceptId"):
        zone = (comp.get(name) or {}).get("tz") if isinstance(comp.get(name), dict) else None
        if zone and zone not in defined and zone in KNOWN_ZONES:
            trees.append(zone_tree(zone, KNOWN_ZONES[zone]))
            defined.add(zone)
    return trees


def write_invites(x, it):
    """The item's invites as GetAppointment/GetTask answer them: an exception or a cancelled instance
    carries its recurId and ex="1" (a cancelled one status "CANC"); people carry url and d."""
    for n, inv in enumerate(it.invites):
        comp = inv.get("comp", {})
        kind = inv.get("kind") or "default"
        attrs = {"seq": inv.get("seq", 0), "id": it.id + 1 + n, "compNum": 0, "type": kind}
        if kind in ("except", "cancel"):
            attrs["recurId"] = invite_recur_id(inv)
        x.open("inv", attrs)
        for t in _zones_of(inv):
            write_tree(x, t)
        cattrs = {k: _text(v) for k, v in sorted(comp.items()) if not isinstance(v, (dict, list))}
        if kind in ("except", "cancel"):
            cattrs["ex"] = "1"
        if kind == "cancel":
            cattrs["status"] = "CANC"
        x.open("comp", cattrs)
        for name in DATE_ELEMENTS + ("dur",):
            if isinstance(comp.get(name), dict):
                x.leaf(name, attrs=comp[name])
        if isinstance(comp.get("or"), dict):
            x.leaf("or", attrs=_person(comp["or"]))
        for a in comp.get("at") or []:
            x.leaf("at", attrs=_person(a))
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


def write_replies(x, it):
    """The recorded replies: {at, ptst, recurId, ridZ, tz} each."""
    replies = getattr(it, "replies", None) or []
    if replies:
        x.open("replies")
        for r in replies:
            x.leaf("reply", attrs={k: _text(v) for k, v in r.items()})
        x.end("replies")


def invite_of(it, inv_id):
    """The invite an item download id "<item>-<invite>" names, or None."""
    n = inv_id - it.id - 1
    return it.invites[n] if 0 <= n < len(it.invites) else None


def _ical_time(text):
    return text if text and re.fullmatch(r"\d{8}(T\d{6}Z?)?", text) else None


def invite_mime(spool, it, inv):
    """The invite's MIME text: the description and a text/calendar part, padded with filler lines
    of the plain part to the invite's mime_size."""
    comp = inv.get("comp", {})
    org = _person(comp["or"]) if isinstance(comp.get("or"), dict) else {}
    to = ", ".join(_person(a).get("url", "") for a in comp.get("at") or [])
    subject = comp.get("name") or comp.get("subject") or ""
    ical = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Korvex test server//EN", "METHOD:REQUEST",
            "BEGIN:VEVENT" if it.kind == "appointment" else "BEGIN:VTODO", "UID:%s" % (it.uid or ""),
            "SUMMARY:%s" % subject, "SEQUENCE:%s" % inv.get("seq", 0)]
    for prop, name in (("DTSTART", "s"), ("DTEND", "e")):
        d = _ical_time((comp.get(name) or {}).get("d") if isinstance(comp.get(name), dict) else None)
        if d:
            ical.append("%s:%s" % (prop, d))
    if invite_recur_id(inv):
        ical.append("RECURRENCE-ID:%s" % invite_recur_id(inv))
    ical += ["END:VEVENT" if it.kind == "appointment" else "END:VTODO", "END:VCALENDAR"]
    head = ("From: %s\r\nTo: %s\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/alternative; boundary=\"=_kvx_invite\"\r\n\r\n"
            "--=_kvx_invite\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n%s\r\n"
            % (org.get("url", ""), to, subject, inv.get("body") or "")).encode("utf-8")
    tail = ("--=_kvx_invite\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n%s\r\n"
            "--=_kvx_invite--\r\n" % "\r\n".join(ical)).encode("utf-8")
    pad = max(0, int(inv.get("mime_size") or 0) - len(head) - len(tail))

    def write(f):
        f.write(head)
        line = b"." * 76 + b"\r\n"
        left = pad
        while left >= len(line):
            f.write(line * min(left // len(line), 8192))
            left -= len(line) * min(left // len(line), 8192)
        f.write(b" " * left)
        f.write(tail)
    return mime.Blob.from_writer(spool, write)
