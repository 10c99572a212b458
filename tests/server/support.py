"""Helpers for the server's tests: a plain SOAP/HTTP client, the control client and fixtures."""

import atexit
import http.client
import json
import os
import shutil
import sys
import tempfile
import unittest
import uuid
from unittest import mock
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from korvex_server import certs, model  # noqa: E402
from korvex_server.server import KorvexServer  # noqa: E402

SOAP = "http://www.w3.org/2003/05/soap-envelope"
MAIL = "urn:korvexMail"
ACCOUNT = "urn:korvexAccount"
CTX = "urn:korvex"
NS = {"soap": SOAP, "mail": MAIL, "account": ACCOUNT, "l": CTX}

USER = "alice@example.test"
PASSWORD = "alice-secret"

BASIC = {
    "accounts": [{
        "name": USER, "password": PASSWORD, "displayName": "Alice Example",
        "tags": [{"name": "Work", "color": 1}, {"name": "Home", "rgb": "#00FF00"}],
        "folders": [{"path": "/Inbox/Projects"}, {"path": "/Notes", "view": "document"}],
        "messages": [
            {"folder": "Inbox", "subject": "Hello", "from": "Bob <bob@example.test>", "to": USER,
             "body": "Hi Alice", "flags": "u", "date": "2024-03-01T09:00:00Z"},
            {"folder": "Inbox", "subject": "Report", "from": "bob@example.test", "to": USER, "body": "See file",
             "attachments": [{"filename": "report.pdf", "content_type": "application/pdf", "size": 3000}],
             "tags": ["Work"]},
            {"folder": "/Inbox/Projects", "subject": "Plan", "from": "carol@example.test", "to": USER,
             "body": "Plan text"},
            {"folder": "Sent", "subject": "Re: Hello", "from": USER, "to": "bob@example.test", "body": "Thanks"},
        ],
        "contacts": [{"attrs": {"firstName": "Bob", "lastName": "Builder", "email": "bob@example.test"}}],
        "appointments": [{"uid": "weekly-1", "subject": "Weekly", "start": "20240304T100000",
                          "end": "20240304T110000", "recur": {"freq": "WEE", "interval": 1}}],
        "tasks": [{"subject": "Write report", "status": "NEED"}],
    }, {
        "name": "bob@example.test", "password": "bob-secret",
    }],
}


def envelope(call_xml, token=None, account=None, extra_context=""):
    ctx = "<nonotify/><noqualify/>"
    if token:
        ctx += "<authToken>%s</authToken>" % token
    if account:
        ctx += '<account by="name">%s</account>' % account
    ctx += extra_context
    return ('<soap:Envelope xmlns:soap="%s"><soap:Header><context xmlns="%s">%s</context></soap:Header>'
            '<soap:Body>%s</soap:Body></soap:Envelope>' % (SOAP, CTX, ctx, call_xml)).encode("utf-8")


class Fault(Exception):
    def __init__(self, status, code, reason):
        super().__init__("%s %s: %s" % (status, code, reason))
        self.status, self.code, self.reason = status, code, reason


class Client:
    """One keep-alive connection to the service port."""

    def __init__(self, server, ssl_context=None, host="127.0.0.1"):
        if server.scheme == "https":
            self.conn = http.client.HTTPSConnection(host, server.port, context=ssl_context, timeout=30)
        else:
            self.conn = http.client.HTTPConnection(host, server.port, timeout=30)
        self.token = None

    def close(self):
        self.conn.close()

    def post(self, path, body, headers=None):
        h = {"Content-Type": "application/soap+xml; charset=utf-8"}
        h.update(headers or {})
        self.conn.request("POST", path, body, h)
        r = self.conn.getresponse()
        return r.status, dict(r.getheaders()), r.read()

    def get(self, path, token=None):
        h = {"Cookie": "KX_AUTH_TOKEN=%s" % (token or self.token)} if (token or self.token) else {}
        self.conn.request("GET", path, headers=h)
        r = self.conn.getresponse()
        return r.status, dict(r.getheaders()), r.read()

    def soap(self, call_xml, name=None, token=None, account=None, path=None, cookie=False):
        """-> (HTTP status, envelope root)."""
        tok = token if token is not None else self.token
        body = envelope(call_xml, None if cookie else tok, account)
        headers = {"Cookie": "KX_AUTH_TOKEN=%s" % tok} if cookie and tok else {}
        if path is None:
            path = "/service/soap/" + (name or ET.fromstring(call_xml).tag.split("}")[-1])
        status, _, data = self.post(path, body, headers)
        return status, ET.fromstring(data)

    def call(self, call_xml, **kw):
        """-> the answer element; raises Fault for a soap:Fault."""
        status, root = self.soap(call_xml, **kw)
        el = root.find("soap:Body", NS)[0]
        if el.tag == "{%s}Fault" % SOAP:
            raise Fault(status, el.findtext("soap:Detail/l:Error/l:Code", None, NS),
                        el.findtext("soap:Reason/soap:Text", None, NS))
        return el

    def auth(self, name=USER, password=PASSWORD):
        el = self.call('<AuthRequest xmlns="%s"><account by="name">%s</account><password>%s</password>'
                       '<virtualHost>127.0.0.1</virtualHost></AuthRequest>' % (ACCOUNT, name, password))
        self.token = el.findtext("account:authToken", None, NS)
        return self.token

    def sync(self, token=None, folder=None):
        attrs = ""
        if token is not None:
            attrs += ' token="%s"' % token
        if folder:
            attrs += ' l="%d"' % folder
        return self.call('<SyncRequest xmlns="%s"%s/>' % (MAIL, attrs))

    def upload(self, data, filename="msg.eml", request_id="kvxnet32-client-id"):
        b = "--B-00=_" + uuid.uuid4().hex[:20]
        body = (("--%s\r\nContent-Disposition: form-data; name=\"requestId\"\r\n\r\n%s\r\n--%s\r\n"
                 "Content-Disposition: form-data; name=\"kvxrpc32\"; filename=\"%s\"\r\n"
                 "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n\r\n")
                % (b, request_id, b, filename)).encode() + data + ("\r\n--%s--\r\n" % b).encode()
        h = {"Content-Type": "multipart/form-data; boundary=%s" % b}
        if self.token:
            h["Cookie"] = "KX_AUTH_TOKEN=%s" % self.token
        self.conn.request("POST", "/service/upload?fmt=raw", body, h)
        r = self.conn.getresponse()
        return r.status, r.read().decode()


class Control:
    def __init__(self, server):
        self.port = server.control_port

    def request(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            data = json.dumps(body).encode() if body is not None else None
            conn.request(method, path, data, {"Content-Type": "application/json"} if data else {})
            r = conn.getresponse()
            return r.status, json.loads(r.read())
        finally:
            conn.close()

    def ok(self, method, path, body=None):
        status, result = self.request(method, path, body)
        if status != 200:
            raise AssertionError("control %s %s -> %d %s" % (method, path, status, result))
        return result

    def change(self, *ops, account=USER):
        return self.ok("POST", "/change", {"account": account, "ops": list(ops)})

    def mailbox(self, account=USER):
        return self.ok("GET", "/mailbox?account=" + account)

    def inject(self, **spec):
        return self.ok("POST", "/inject", spec)

    def requests(self, since=0):
        return self.ok("GET", "/requests?since=%d" % since)["requests"]


def items_of(sync_answer, element):
    """Ids listed by an initial sync answer's item elements of one kind, per folder id."""
    out = {}
    for folder in sync_answer.iter("{%s}folder" % MAIL):
        for el in folder.findall("mail:" + element, NS):
            out.setdefault(int(folder.get("id")), []).extend(int(i) for i in el.get("ids").split(","))
    return out


_certs = None


def cert_dir():
    """A certificate directory for TLS tests: KVX_TEST_CERTS, else one made for this test run."""
    global _certs
    if _certs is None:
        if os.environ.get("KVX_TEST_CERTS"):
            _certs = certs.ensure(os.environ["KVX_TEST_CERTS"])
        else:
            if not certs.openssl_available():
                raise unittest.SkipTest("openssl is not available")
            d = tempfile.mkdtemp(prefix="kvx-certs-")
            atexit.register(shutil.rmtree, d, True)
            _certs = certs.ensure(d)
    return _certs


class ServerTest(unittest.TestCase):
    """A fresh server with the basic fixture per test."""

    fixture = BASIC
    tls = None

    def setUp(self):
        self.server = KorvexServer(fixture=self.fixture, tls=self.tls,
                                   cert_dir=cert_dir() if self.tls else None).start()
        self.addCleanup(self.server.stop)
        self.control = Control(self.server)
        self.client = self.new_client()

    def new_client(self, **kw):
        c = Client(self.server, **kw)
        self.addCleanup(c.close)
        return c

    def hold_clock(self, seconds=1717507858):
        """Holds the server's clock for the rest of the test: answers made one after the other
        then differ only where the mailbox or the call differs."""
        held = mock.patch.object(model, "now_s", return_value=seconds)
        held.start()
        self.addCleanup(held.stop)

    def assertFault(self, code, fn, *args, **kw):
        with self.assertRaises(Fault) as cm:
            fn(*args, **kw)
        self.assertEqual(cm.exception.code, code, cm.exception.reason)
        self.assertEqual(cm.exception.status, 500)
        return cm.exception
