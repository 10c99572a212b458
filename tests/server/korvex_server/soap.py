"""SOAP 1.2 envelopes: reading requests, writing answers and faults."""

import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr

SOAP_NS = "http://www.w3.org/2003/05/soap-envelope"
NS_CONTEXT = "urn:korvex"
NS_MAIL = "urn:korvexMail"
NS_ACCOUNT = "urn:korvexAccount"
NS_ADMIN = "urn:korvexAdmin"

CONTENT_TYPE = "application/soap+xml; charset=utf-8"


class SoapFault(Exception):
    """A fault answer: code such as "mail.NO_SUCH_MSG", reason text, detail arguments."""

    def __init__(self, code, reason=None, args=None, sender=True):
        super().__init__(code)
        self.code = code
        self.reason = reason or code
        self.args_list = list(args or [])  # (name, type, value)
        self.sender = sender


def split_tag(tag):
    """'{ns}name' -> (ns, name)."""
    if tag.startswith("{"):
        ns, _, name = tag[1:].partition("}")
        return ns, name
    return "", tag


def local(el):
    return split_tag(el.tag)[1]


def child(el, name):
    for c in el:
        if local(c) == name:
            return c
    return None


def children(el, name):
    return [c for c in el if local(c) == name]


def text_of(el, name, default=None):
    c = child(el, name)
    if c is None:
        return default
    return c.text or ""


def int_value(text, what):
    """Decimal text of a request -> int; faults service.INVALID_REQUEST otherwise."""
    try:
        return int(text)
    except (TypeError, ValueError):
        raise SoapFault("service.INVALID_REQUEST", "invalid %s: %s" % (what, text))


class Context:
    """The header context of one request."""

    def __init__(self):
        self.auth_token = None
        self.nosession = False
        self.nonotify = False
        self.noqualify = False
        self.user_agent = None  # (name, version)
        self.session_id = None
        self.accounts = []  # (by, value)


class SoapRequest:
    def __init__(self, context, calls):
        self.context = context
        self.calls = calls  # body elements in document order


def parse_envelope(data):
    """Bytes of an envelope -> SoapRequest; faults service.PARSE_ERROR when unreadable."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        raise SoapFault("service.PARSE_ERROR", "unable to parse SOAP envelope: %s" % e)
    ns, name = split_tag(root.tag)
    if name != "Envelope":
        raise SoapFault("service.PARSE_ERROR", "document is not a SOAP envelope")
    ctx = Context()
    header = body = None
    for c in root:
        if local(c) == "Header":
            header = c
        elif local(c) == "Body":
            body = c
    if body is None:
        raise SoapFault("service.PARSE_ERROR", "no SOAP body")
    if header is not None:
        context = child(header, "context")
        if context is not None:
            for c in context:
                n = local(c)
                if n == "authToken":
                    ctx.auth_token = (c.text or "").strip()
                elif n == "nosession":
                    ctx.nosession = True
                elif n == "nonotify":
                    ctx.nonotify = True
                elif n == "noqualify":
                    ctx.noqualify = True
                elif n == "userAgent":
                    ctx.user_agent = (c.get("name"), c.get("version"))
                elif n == "sessionId":
                    ctx.session_id = (c.text or "").strip()
                elif n == "account":
                    ctx.accounts.append((c.get("by", "name"), (c.text or "").strip()))
    calls = [c for c in body if isinstance(c.tag, str)]
    return SoapRequest(ctx, calls)


class Xml:
    """A small XML writer that keeps the exact element names and namespaces of the answers.

    Records are separated by CR LF so that streaming readers see short lines.
    """

    def __init__(self):
        self.parts = []

    def open(self, name, attrs=None, ns=None, close=False, text=None):
        p = self.parts
        p.append("<" + name)
        if ns is not None:
            p.append(' xmlns="%s"' % ns)
        if attrs:
            for k, v in attrs.items() if isinstance(attrs, dict) else attrs:
                if v is None:
                    continue
                p.append(" %s=%s" % (k, quoteattr(str(v))))
        if text is not None:
            p.append(">" + escape(str(text)) + "</" + name + ">\r\n")
        elif close:
            p.append("/>\r\n")
        else:
            p.append(">\r\n")
        return self

    def leaf(self, name, text=None, attrs=None, ns=None):
        if text is None:
            return self.open(name, attrs, ns, close=True)
        return self.open(name, attrs, ns, text=text)

    def end(self, name):
        self.parts.append("</" + name + ">\r\n")
        return self

    def raw(self, text):
        self.parts.append(text)
        return self

    def text(self):
        return "".join(self.parts)


def envelope(body_xml, change_token=None):
    """Body XML text -> the whole answer envelope as UTF-8 bytes."""
    head = ['<soap:Envelope xmlns:soap="%s">\r\n<soap:Header>\r\n' % SOAP_NS,
            '<context xmlns="%s">\r\n' % NS_CONTEXT]
    if change_token is not None:
        head.append('<change token="%s"/>\r\n' % change_token)
    head.append("</context>\r\n</soap:Header>\r\n<soap:Body>\r\n")
    return ("".join(head) + body_xml + "</soap:Body>\r\n</soap:Envelope>\r\n").encode("utf-8")


def fault_xml(fault, request_id=None):
    x = Xml()
    attrs = {"requestId": request_id} if request_id is not None else None
    x.open("soap:Fault", attrs)
    x.open("soap:Code").leaf("soap:Value", "soap:Sender" if fault.sender else "soap:Receiver")
    x.end("soap:Code")
    x.open("soap:Reason").leaf("soap:Text", fault.reason).end("soap:Reason")
    x.open("soap:Detail").open("Error", ns=NS_CONTEXT).leaf("Code", fault.code)
    for name, typ, value in fault.args_list:
        x.leaf("a", value, {"n": name, "t": typ})
    x.end("Error").end("soap:Detail").end("soap:Fault")
    return x.text()
