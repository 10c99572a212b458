"""What the push side meets on the server beyond the calls themselves.

- The per-account sent-mail filter, applied to an AddMsgRequest with filterSent="1": set through
  /account as "sentFilter": {"discard": true} (the message is not kept and the answer names no
  message), or {"folder": path or id, "flags": letters, "tags": [names]} (the message goes to that
  folder with the flags and tags added; missing tags are created), or null to turn it off.
- "moreForever" (/account, true or false): every SyncRequest answer of the account says more="1",
  and a request with a token gets that token back, so that the client never gets past it.
"""

def configure(account, body):
    if "sentFilter" in body:
        account.sent_filter = _checked_filter(body["sentFilter"])
    if "moreForever" in body:
        account.more_forever = bool(body["moreForever"])


def _checked_filter(rule):
    if rule is None:
        return None
    if not isinstance(rule, dict):
        raise ValueError("sentFilter must be an object or null")
    unknown = set(rule) - {"discard", "folder", "flags", "tags"}
    if unknown:
        raise ValueError("unknown sentFilter keys: %s" % ", ".join(sorted(unknown)))
    if not isinstance(rule.get("tags", []), list):
        raise ValueError("sentFilter tags must be a list of names")
    return dict(rule)


def sent_filter(call, mbox, folder, flags, names):
    """-> None when the filter discards the message, else (folder, flags, tag names) to store it with."""
    rule = getattr(mbox.account, "sent_filter", None)
    if call.el.get("filterSent") != "1" or not rule:
        return folder, flags, names
    if rule.get("discard"):
        return None
    if rule.get("folder") is not None:
        ref = rule["folder"]
        folder = mbox.folder(ref) if isinstance(ref, int) else mbox.folder_by_path(ref)
    for letter in rule.get("flags") or "":
        if letter not in flags:
            flags += letter
    for name in rule.get("tags") or []:
        if mbox.tag_by_name(name) is None:
            mbox.add_tag(name)
        if name not in names:
            names = names + [name]
    return folder, flags, names


def sync_head(mbox, token_text, head):
    """The SyncResponse attributes of an account that always has more."""
    if getattr(mbox.account, "more_forever", False):
        head["more"] = "1"
        if token_text:
            head["token"] = token_text
    return head

