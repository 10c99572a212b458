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


def _checked_filter(spec):
    if spec is None:
        return None
    if not isinstance(spec, dict):
        raise ValueError("sentFilter must be an object or null")
    unknown = set(spec) - {"discard", "folder", "flags", "tags"}
    if unknown:
        raise ValueError("unknown sentFilter keys: %s" % ", ".join(sorted(unknown)))
    if not isinstance(spec.get("tags", []), list):
        raise ValueError("sentFilter tags must be a list of names")
    return dict(spec)


def sent_filter(call, mbox, folder, flags, names):
    """-> None when the filter discards the message, else (folder, flags, tag names) to store it with."""
    spec = getattr(mbox.account, "sent_filter", None)
    if call.el.get("filterSent") != "1" or not spec:
        return folder, flags, names
    if spec.get("discard"):
        return None
    if spec.get("folder") is not None:
        ref = spec["folder"]
        folder = mbox.folder(ref) if isinstance(ref, int) else mbox.folder_by_path(ref)
    for letter in spec.get("flags") or "":
        if letter not in flags:
            flags += letter
    for name in spec.get("tags") or []:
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

