"""Injections that edit, cut or replace a SOAP answer: truncate_after, one_line, insert_xml, doctype, raw."""
import http.client
import socket
import unittest
import xml.etree.ElementTree as ET

from support import MAIL, NS, ServerTest, envelope

SYNC = '<SyncRequest xmlns="%s"/>' % MAIL


class AnswerEditTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()
        # The cases compare an edited answer with a plain one made before it.
        self.hold_clock()

    def raw_sync(self):
        status, _, data = self.client.post("/service/soap/SyncRequest", envelope(SYNC, self.client.token))
        return status, data

    def test_insert_xml_lands_before_the_end_of_the_answer_element(self):
        self.control.inject(call="SyncRequest", insert_xml='<M ID="5"/><zz/>')
        status, data = self.raw_sync()
        self.assertEqual(status, 200)
        answer = ET.fromstring(data).find("soap:Body", NS)[0]
        self.assertEqual(answer.tag, "{%s}SyncResponse" % MAIL)
        tail = [el.tag.split("}")[1] for el in answer][-2:]
        self.assertEqual(tail, ["M", "zz"])
        self.assertEqual(answer[-2].get("ID"), "5")
        # Used once: the next answer is the plain one.
        _, plain = self.raw_sync()
        self.assertNotIn(b"<zz/>", plain)

    def test_one_line_joins_the_records(self):
        _, plain = self.raw_sync()
        self.control.inject(call="SyncRequest", one_line=True)
        status, data = self.raw_sync()
        self.assertEqual(status, 200)
        self.assertNotIn(b">\n<", data)
        self.assertNotIn(b">\r\n<", data)
        # The same document apart from the breaks between records.
        strip = lambda d: ET.tostring(ET.fromstring(d.replace(b"\r\n", b"").replace(b"\n", b"")))
        self.assertEqual(strip(plain), ET.tostring(ET.fromstring(data)))

    def test_doctype_comes_ahead_of_the_envelope(self):
        self.control.inject(call="SyncRequest", doctype=True)
        status, data = self.raw_sync()
        self.assertEqual(status, 200)
        self.assertIn(b"<!DOCTYPE", data)
        self.assertLess(data.index(b"<!DOCTYPE"), data.index(b"<soap:Envelope"))
        self.assertIn(b'<!ENTITY inner "expanded">', data)
        self.assertIn(b'SYSTEM "http://', data)

    def test_truncate_after_sends_that_many_bytes_then_closes(self):
        _, plain = self.raw_sync()
        self.control.inject(call="SyncRequest", truncate_after=40)
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        self.addCleanup(conn.close)
        conn.request("POST", "/service/soap/SyncRequest", envelope(SYNC, self.client.token),
                     {"Content-Type": "application/soap+xml; charset=utf-8"})
        r = conn.getresponse()
        self.assertEqual(r.getheader("Content-Length"), str(len(plain)))
        with self.assertRaises(http.client.IncompleteRead) as cm:
            r.read()
        self.assertEqual(cm.exception.partial, plain[:40])

    def test_raw_sends_its_text_in_place_of_the_answer_then_closes(self):
        request = envelope(SYNC, self.client.token)
        for text in ("HTTP/1.1 nonsense\r\n\r\n", ""):
            with self.subTest(text=text):
                self.control.inject(call="SyncRequest", raw=text)
                with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as s:
                    s.sendall(b"POST /service/soap/SyncRequest HTTP/1.1\r\nHost: x\r\nContent-Type: "
                              b"application/soap+xml\r\nContent-Length: %d\r\n\r\n" % len(request) + request)
                    got = b""
                    while True:
                        piece = s.recv(4096)
                        if not piece:
                            break
                        got += piece
                self.assertEqual(got, text.encode())
        # Used once: the next answer is the plain one.
        status, _ = self.raw_sync()
        self.assertEqual(status, 200)

    def test_the_edits_work_on_any_call_and_bad_values_are_refused(self):
        self.control.inject(call="*", insert_xml="<extra/>")
        el = self.client.call('<NoOpRequest xmlns="%s"/>' % MAIL)
        self.assertEqual([c.tag for c in el], ["{%s}extra" % MAIL])
        for spec in ({"call": "X", "truncate_after": -1}, {"call": "X", "truncate_after": 1, "close_after": 2},
                     {"call": "X", "insert_xml": 5}, {"call": "X", "one_line": "yes"},
                     {"call": "X", "doctype": 1}, {"call": "X", "raw": 5}):
            with self.subTest(spec=spec):
                status, result = self.control.request("POST", "/inject", spec)
                self.assertEqual(status, 400, result)


if __name__ == "__main__":
    unittest.main()
