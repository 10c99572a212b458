"""SaveDraft, SendMsg, SearchGal and the filter rules.

Sent messages are recorded on the directory (`sent`); with noSave="1" no copy goes to Sent. Filter
rules are kept per account as the XML text of their filterRule elements; a rule without a name,
tests or actions is one the server cannot read (service.PARSE_ERROR).
"""

import xml.etree.ElementTree as ET

from .. import mime
from ..soap import NS_ACCOUNT, NS_MAIL, SoapFault, child, int_value, local
from . import handler
from .items import upload_of
from .mail import _names_from
from .sync import tag_names_text

DRAFTS = 6
SENT = 5


def _upload(call, aid):
    """The caller's upload, used up."""
    up = upload_of(call, aid)
    del call.dir.uploads[aid]
    return up


@handler(NS_MAIL, "SaveDraftRequest")
def save_draft(call):
    mbox = call.mailbox()
    m = child(call.el, "m")
    if m is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: m")
    up = _upload(call, m.get("aid"))
    info = mime.summary(up[1])
    names = _names_from(mbox, m)
    draft_id = int_value(m.get("id") or "0", "message id")
    if draft_id > 0:
        it = mbox.get(draft_id, "message")
        it.blob, it.subject, it.date_ms = up[1], info["subject"], info["date_ms"]
        if names is not None:
            it.tags = names
        mbox.touch(it, content=True)
    else:
        it = mbox.add_item("message", DRAFTS, blob=up[1], date_ms=info["date_ms"], subject=info["subject"],
                           flags="sd", tags=names or [])
    x = call.answer("SaveDraftResponse", NS_MAIL)
    x.leaf("m", attrs={"id": it.id, "l": it.folder_id, "f": it.flags, "tn": tag_names_text(it.tags) or None,
                       "s": it.size, "ms": it.ms, "rev": it.rev})
    return x.end("SaveDraftResponse").text()


@handler(NS_MAIL, "SendMsgRequest")
def send_msg(call):
    mbox = call.mailbox()
    m = child(call.el, "m")
    if m is None:
        raise SoapFault("service.INVALID_REQUEST", "missing required element: m")
    up = _upload(call, m.get("aid"))
    info = mime.summary(up[1])
    record = {"account": mbox.account.name, "subject": info["subject"], "size": up[1].size,
              "suid": call.el.get("suid"), "noSave": call.el.get("noSave") == "1",
              "isCalendarForward": call.el.get("isCalendarForward") == "1",
              "needCalendarSentByFixup": call.el.get("needCalendarSentByFixup") == "1"}
    saved = None
    if not record["noSave"]:
        saved = mbox.add_item("message", SENT, blob=up[1], date_ms=info["date_ms"], subject=info["subject"],
                              flags="s")
        record["id"] = saved.id
    sent = getattr(call.dir, "sent", None)
    if sent is None:
        sent = call.dir.sent = []
    sent.append(record)
    x = call.answer("SendMsgResponse", NS_MAIL)
    x.leaf("m", attrs={"id": saved.id if saved else None})
    return x.end("SendMsgResponse").text()


@handler(NS_ACCOUNT, "SearchGalRequest")
def search_gal(call):
    call.auth()
    text = (child(call.el, "name").text or "") if child(call.el, "name") is not None else ""
    wanted = text.strip().lower()
    x = call.answer("SearchGalResponse", NS_ACCOUNT)
    for entry in call.dir.gal:
        values = [str(v).lower() for v in entry["attrs"].values()]
        if wanted and not any(wanted in v for v in values):
            continue
        x.open("cn", {"id": entry["id"]})
        for name, value in sorted(entry["attrs"].items()):
            x.leaf("a", value, {"n": name})
        x.end("cn")
    return x.end("SearchGalResponse").text()


def _plain(el):
    """A copy of the element with the namespaces of its names dropped."""
    out = ET.Element(local(el), {k.rpartition("}")[2]: v for k, v in el.attrib.items()})
    out.text, out.tail = el.text, None
    for c in el:
        if isinstance(c.tag, str):
            out.append(_plain(c))
    return out


def _check_rule(rule):
    if local(rule) != "filterRule" or not rule.get("name"):
        raise SoapFault("service.PARSE_ERROR", "unable to read a filter rule: a filterRule needs a name")
    if child(rule, "filterTests") is None or child(rule, "filterActions") is None:
        raise SoapFault("service.PARSE_ERROR", "unable to read filter rule %s: no tests or actions" % rule.get("name"))
    if not [c for c in child(rule, "filterActions") if isinstance(c.tag, str)]:
        raise SoapFault("service.PARSE_ERROR", "unable to read filter rule %s: no action" % rule.get("name"))


@handler(NS_MAIL, "GetFilterRulesRequest")
def get_filter_rules(call):
    acct = call.target()
    x = call.answer("GetFilterRulesResponse", NS_MAIL)
    x.open("filterRules")
    for text in getattr(acct, "filter_rules", []):
        x.raw(text + "\r\n")
    x.end("filterRules")
    return x.end("GetFilterRulesResponse").text()


@handler(NS_MAIL, "ModifyFilterRulesRequest")
def modify_filter_rules(call):
    acct = call.target()
    rules = child(call.el, "filterRules")
    found = [c for c in rules if isinstance(c.tag, str)] if rules is not None else []
    for rule in found:
        _check_rule(rule)
    acct.filter_rules = [ET.tostring(_plain(r), encoding="unicode") for r in found]
    return call.answer("ModifyFilterRulesResponse", NS_MAIL, close=True).text()
