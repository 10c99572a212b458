"""Mailbox metadata sections (Get/SetMailboxMetadataRequest).

A Set replaces the section with its a pairs. A pair named "compressed" holds the hex of a zlib
stream, flushed but not finished, of the meta element with the plain pairs: it is inflated into at
most 200000 bytes and the section keeps the plain pairs it gives.
"""

import binascii
import xml.etree.ElementTree as ET
import zlib

from ..soap import NS_MAIL, SoapFault, child, children, local
from . import handler

INFLATE_LIMIT = 200000


def inflate_pairs(hex_text):
    """The plain pairs of a "compressed" value; faults for anything that does not give them."""
    try:
        data = binascii.unhexlify(hex_text.strip())
    except (binascii.Error, ValueError):
        raise SoapFault("service.INVALID_REQUEST", "compressed metadata is not hex")
    inflater = zlib.decompressobj()
    try:
        text = inflater.decompress(data, INFLATE_LIMIT)
    except zlib.error as e:
        raise SoapFault("service.INVALID_REQUEST", "compressed metadata does not inflate: %s" % e)
    if inflater.unconsumed_tail:
        raise SoapFault("service.INVALID_REQUEST", "compressed metadata is larger than %d bytes" % INFLATE_LIMIT)
    try:
        meta = ET.fromstring(text)
    except ET.ParseError as e:
        raise SoapFault("service.INVALID_REQUEST", "compressed metadata is no meta element: %s" % e)
    if local(meta) != "meta":
        raise SoapFault("service.INVALID_REQUEST", "compressed metadata is no meta element")
    return _pairs(meta)


def _pairs(meta):
    pairs = {}
    for a in children(meta, "a"):
        if not a.get("n"):
            raise SoapFault("service.INVALID_REQUEST", "missing required attribute: a/n")
        pairs[a.get("n")] = a.text or ""
    return pairs


def _section(el):
    meta = child(el, "meta")
    if meta is None or not meta.get("section"):
        raise SoapFault("service.INVALID_REQUEST", "missing required attribute: meta/section")
    return meta, meta.get("section")


@handler(NS_MAIL, "SetMailboxMetadataRequest")
def set_mailbox_metadata(call):
    account = call.target()
    meta, section = _section(call.el)
    pairs = _pairs(meta)
    if "compressed" in pairs:
        if len(pairs) != 1:
            raise SoapFault("service.INVALID_REQUEST", "a compressed section holds no other pair")
        pairs = inflate_pairs(pairs["compressed"])
    account.metadata[section] = pairs
    return call.answer("SetMailboxMetadataResponse", NS_MAIL, close=True).text()


@handler(NS_MAIL, "GetMailboxMetadataRequest")
def get_mailbox_metadata(call):
    account = call.target()
    _, section = _section(call.el)
    x = call.answer("GetMailboxMetadataResponse", NS_MAIL)
    x.open("meta", {"section": section})
    for n, v in sorted(account.metadata.get(section, {}).items()):
        x.leaf("a", v, {"n": n})
    x.end("meta")
    return x.end("GetMailboxMetadataResponse").text()
