"""Large mailboxes for the sync runs and benchmarks, seeded in seconds.

The messages follow the sample mailbox (fixtures/sample.json): its folders and tags, and its
messages in turn, so that sizes, attachments, flags and tags keep the sample's mix. Each sample
message is composed once; a generated message is its own header (subject, date, message id) in
front of the shared body of its sample, so that 100,000 messages cost little memory.

Body digests: the SHA-1 of a message's plain text with line ends as LF and trailing blanks
stripped, the form a client's copy of the text can be compared in.
"""

import email
import email.utils
import email.policy
import hashlib
import html
import io
import json
import os
import random
import re

from . import mime
from .fixtures import FIXTURE_DIR, folder_ref
from .model import Item

DEFAULT_COUNT = 10000
_DAY_MS = 24 * 3600 * 1000
_START_MS = 1704067200000  # 2024-01-01


class SharedBodyBlob(mime.Blob):
    """A message's own header before a body that many messages share."""

    def __init__(self, head, body):
        super().__init__(data=b"")
        self.head = head
        self.body = body
        self.data = None
        self.size = len(head) + len(body)

    def open(self):
        return io.BytesIO(self.head + self.body)

    def read_all(self):
        return self.head + self.body


def _sample_account():
    with open(os.path.join(FIXTURE_DIR, "sample.json"), encoding="utf-8") as f:
        return json.load(f)["accounts"][0]


def _templates(spool, messages):
    """(header lines without Subject/Date/Message-ID, body bytes, fields) per sample message."""
    out = []
    for n, spec in enumerate(messages):
        blob, _ = mime.compose(spool, spec, seed="bigbox/%d" % n)
        data = blob.read_all()
        end = data.find(b"\r\n\r\n")
        head, body = (data[:end], data[end:]) if end >= 0 else (data, b"")
        kept = []
        for line in head.split(b"\r\n"):
            name = line.split(b":", 1)[0].lower()
            if line[:1] in (b" ", b"\t") and kept and kept[-1] is None:
                continue
            if name in (b"subject", b"date", b"message-id"):
                kept.append(None)
                continue
            kept.append(line)
        out.append(([l for l in kept if l is not None], body, spec))
    return out


def generate(directory, mbox, count=DEFAULT_COUNT, seed=1):
    """Adds count messages (and the sample's folders and tags it lacks) -> the new items."""
    sample = _sample_account()
    for t in sample.get("tags") or []:
        if mbox.tag_by_name(t["name"]) is None:
            mbox.add_tag(t["name"], t.get("color"), t.get("rgb"))
    for f in sample.get("folders") or []:
        path = f["path"].strip("/")
        parent_path, _, name = path.rpartition("/")
        parent = mbox.folder_by_path(parent_path) if parent_path else mbox.items[1]
        if not mbox.child_named(parent.id, name):
            mbox.add_folder(name, parent.id, f.get("view"), f.get("flags", ""))
    templates = _templates(directory.spool, sample["messages"])
    # Folders are looked up once: a folder look-up walks the whole mailbox.
    folders = [folder_ref(mbox, spec.get("folder", "Inbox")).id for _, _, spec in templates]
    for _, _, spec in templates:
        mbox.check_tags(list(spec.get("tags") or []))
    rnd = random.Random(seed)
    made = []
    for n in range(count):
        lines, body, spec = templates[n % len(templates)]
        date_ms = _START_MS + n * 60000 + rnd.randrange(60000)
        subject = "%s #%d" % (spec.get("subject", ""), n)
        head = b"\r\n".join(lines + [
            ("Subject: %s" % subject).encode("utf-8"),
            ("Date: %s" % email.utils.formatdate(date_ms / 1000.0)).encode("ascii"),
            ("Message-ID: <bigbox-%d-%d@korvex.test>" % (seed, n)).encode("ascii"),
        ])
        flags = spec.get("flags", "")
        if spec.get("attachments") and "a" not in flags:
            flags += "a"
        it = Item("message", mbox.new_id(), folders[n % len(templates)])
        it.blob, it.date_ms, it.subject, it.flags = SharedBodyBlob(head, body), date_ms, subject, flags
        it.tags = list(spec.get("tags") or [])
        mbox.items[it.id] = it
        mbox.touch(it, content=True)
        made.append(it)
    return made


def body_digest(blob):
    """SHA-1 (hex) of the message's plain text; the text of its HTML part when it has none."""
    try:
        msg = email.message_from_bytes(blob.read_all(), policy=email.policy.default)
        part = msg.get_body(preferencelist=("plain", "html"))
        text = part.get_content() if part is not None else ""
    except Exception:  # an unreadable message digests as empty text
        text = ""
    return text_digest(text)


def note_digest(blob):
    """The digest of a note document's text: its HTML without the tags, entities resolved."""
    text = blob.read_all().decode("utf-8", "replace") if blob is not None else ""
    return text_digest(html.unescape(re.sub(r"<[^>]*>", "", text)))


def text_digest(text):
    """SHA-1 (hex) of a text with LF line ends, trailing blanks and trailing empty lines stripped."""
    lines = [l.rstrip() for l in text.replace("\r\n", "\n").split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return hashlib.sha1("\n".join(lines).encode("utf-8")).hexdigest()
