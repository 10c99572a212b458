import http.client
import re
import time
import unittest
import xml.etree.ElementTree as ET

from korvex_server.bigbox import text_digest
from korvex_server.transport import padding
from support import MAIL, PASSWORD, USER, ServerTest, envelope

NOOP = '<NoOpRequest xmlns="%s"/>' % MAIL


class InjectionTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()

    def post_noop(self, conn=None):
        conn = conn or http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        self.addCleanup(conn.close)
        conn.request("POST", "/service/soap/NoOpRequest", envelope(NOOP, self.client.token),
                     {"Content-Type": "application/soap+xml; charset=utf-8"})
        r = conn.getresponse()
        return r, r.read()

    def test_dosfilter_three_times_then_success(self):
        self.control.inject(call="NoOpRequest", times=3, dos=True)
        refusals = 0
        for _ in range(10):
            r, body = self.post_noop()
            if (r.getheader("DoSFilter") or "").lower() == "unavailable":
                refusals += 1
                self.assertEqual(r.status, 429)
                continue
            break
        self.assertEqual(refusals, 3)
        self.assertEqual(r.status, 200)
        self.assertIn(b"NoOpResponse", body)
        calls = [q["call"] for q in self.control.requests() if q["call"] == "NoOpRequest"]
        self.assertEqual(len(calls), 4)

    def test_refusals_and_answer_shapes(self):
        cases = [
            ({"status": 502}, lambda r, b: r.status == 502 and b.startswith(b"<html>")),
            ({"fault": "mail.MAINTENANCE", "reason": "down"},
             lambda r, b: r.status == 500 and b"<Code>mail.MAINTENANCE</Code>" in b and b"down" in b),
            ({"fault": "service.FAILURE", "headers": True, "status": 200},
             lambda r, b: r.status == 200 and r.getheader("X-Korvex-Fault-Code") == "service.FAILURE"
             and r.getheader("X-Korvex-Fault-Message") == "service.FAILURE"),
            ({"auth": 401}, lambda r, b: r.status == 401 and r.getheader("WWW-Authenticate").startswith("Basic")),
            ({"auth": 407}, lambda r, b: r.status == 407 and r.getheader("Proxy-Authenticate").startswith("Basic")),
            ({"chunked": True, "chunk_size": 64},
             lambda r, b: r.getheader("Transfer-Encoding") == "chunked" and b"NoOpResponse" in b),
            ({"pad_to": 1100000}, lambda r, b: len(b) == 1100000 and ET.fromstring(b) is not None),
            ({"lf_only": True}, lambda r, b: b"\r\n" not in b and b.count(b"\n") > 3 and b"NoOpResponse" in b),
        ]
        for spec, check in cases:
            with self.subTest(spec=spec):
                self.control.inject(call="NoOpRequest", **spec)
                r, body = self.post_noop()
                self.assertTrue(check(r, body), (r.status, r.getheaders(), body[:300]))
                r, body = self.post_noop()  # used once
                self.assertEqual((r.status, r.getheader("Transfer-Encoding")), (200, None))

    def test_padding_is_exact_and_made_of_small_comments(self):
        for n in (9, 100, 65545, 65546, 1048577, 12 * 1024 * 1024):
            with self.subTest(n=n):
                pad = padding(n)
                self.assertEqual(len(pad), n)
                comments = re.findall(rb"<!--(p*)-->\r\n", pad)
                self.assertEqual(sum(len(c) + 9 for c in comments), n)
                self.assertLessEqual(max(len(c) for c in comments), 65536)
        self.assertEqual(padding(3), b"<!---->\r\n")

    def test_delay(self):
        self.control.inject(call="NoOpRequest", delay_ms=400)
        start = time.time()
        r, _ = self.post_noop()
        self.assertEqual(r.status, 200)
        self.assertGreaterEqual(time.time() - start, 0.4)
        self.post_noop()
        noops = [r["injected"] for r in self.control.requests() if r["call"] == "NoOpRequest"]
        self.assertEqual(noops[-2:], [True, False])

    def test_connection_reset(self):
        self.control.inject(call="NoOpRequest", reset=True)
        with self.assertRaises((ConnectionError, http.client.RemoteDisconnected)):
            self.post_noop()
        self.assertEqual(self.post_noop()[0].status, 200)

    def test_skip_lets_that_many_matching_requests_pass_first(self):
        self.control.inject(call="NoOpRequest", skip=2, times=2, status=503)
        statuses = [self.post_noop()[0].status for _ in range(5)]
        self.assertEqual(statuses, [200, 200, 503, 503, 200])
        # Requests of other calls do not count.
        self.control.inject(call="NoOpRequest", skip=1, status=503)
        self.client.call('<GetInfoRequest xmlns="urn:korvexAccount"/>')
        self.assertEqual([self.post_noop()[0].status for _ in range(2)], [200, 503])
        for bad in (-1, "2", True):
            with self.subTest(skip=bad):
                status, _ = self.control.request("POST", "/inject", {"call": "NoOpRequest", "skip": bad})
                self.assertEqual(status, 400)

    def test_wrong_content_length(self):
        self.control.inject(call="NoOpRequest", length_delta=50)
        with self.assertRaises(http.client.IncompleteRead):
            self.post_noop()

    def test_matching_by_path_and_persistent_injections(self):
        self.control.inject(path="/service/upload", times=0, dos=True)
        for _ in range(3):
            conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
            self.addCleanup(conn.close)
            conn.request("POST", "/service/upload?fmt=raw", b"", {"Content-Type": "multipart/form-data; boundary=x"})
            r = conn.getresponse()
            r.read()
            self.assertEqual(r.getheader("DoSFilter"), "unavailable")
        self.assertEqual(self.post_noop()[0].status, 200)
        listed = self.control.ok("GET", "/inject")["injections"]
        self.assertEqual((listed[0]["used"], listed[0]["left"]), (3, 0))
        self.control.ok("DELETE", "/inject")
        self.assertEqual(self.control.ok("GET", "/inject")["injections"], [])

    def test_added_headers_go_with_normal_answers_and_refusals(self):
        self.control.inject(call="NoOpRequest", add_headers={"DoSFilter": "blocked", "X-Extra": "1"})
        r, body = self.post_noop()
        self.assertEqual((r.status, r.getheader("DoSFilter"), r.getheader("X-Extra")), (200, "blocked", "1"))
        self.assertIn(b"NoOpResponse", body)
        self.control.inject(call="NoOpRequest", status=302,
                            add_headers=[["Location", "http://127.0.0.1:8443/service/soap"],
                                         ["Set-Cookie", "JSESSIONID=1; Path=/"],
                                         ["Set-Cookie", "KX_AUTH_TOKEN=abc; Path=/"]])
        r, body = self.post_noop()
        self.assertEqual(r.status, 302)
        self.assertEqual(r.getheader("Location"), "http://127.0.0.1:8443/service/soap")
        self.assertEqual(r.msg.get_all("Set-Cookie"), ["JSESSIONID=1; Path=/", "KX_AUTH_TOKEN=abc; Path=/"])
        self.assertTrue(body.startswith(b"<html>"))
        self.assertIsNone(self.post_noop()[0].getheader("Location"))

    def test_agent_keeps_injections_and_records_apart(self):
        def post(agent):
            conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
            self.addCleanup(conn.close)
            conn.request("POST", "/service/soap/NoOpRequest", envelope(NOOP, self.client.token),
                         {"Content-Type": "application/soap+xml; charset=utf-8", "User-Agent": agent})
            r = conn.getresponse()
            r.read()
            return r.status
        self.control.inject(call="NoOpRequest", agent="P1A T", times=0, status=503)
        self.control.inject(call="NoOpRequest", agent="P2B T", times=0, status=504)
        self.assertEqual([post("KVX/1 P1A T5"), post("KVX/1 P2B T5"), post("KVX/1 P3 T5")], [503, 504, 200])
        self.assertEqual(self.control.ok("DELETE", "/inject?agent=P1A%20T"), {"ok": True})
        self.assertEqual([i["agent"] for i in self.control.ok("GET", "/inject")["injections"]], ["P2B T"])
        self.assertEqual([post("KVX/1 P1A T5"), post("KVX/1 P2B T5")], [200, 504])
        mine = self.control.ok("GET", "/requests?agent=P1A%20T")["requests"]
        self.assertEqual([(q["agent"], q["status"]) for q in mine], [("KVX/1 P1A T5", 503), ("KVX/1 P1A T5", 200)])

    def test_answers_cut_short_in_pieces_or_stalled(self):
        body = "0123456789" * 30
        # In pieces: every byte arrives, one piece at a time.
        self.control.inject(path="/piecewise", status=200, body=body, pieces=3, piece_delay_ms=150)
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        self.addCleanup(conn.close)
        start = time.time()
        conn.request("GET", "/piecewise")
        r = conn.getresponse()
        self.assertEqual(r.getheader("Content-Length"), str(len(body)))
        self.assertEqual(r.read(), body.encode())
        self.assertGreaterEqual(time.time() - start, 0.25)
        # Stalled: the first bytes come, then nothing until the client gives up.
        self.control.inject(path="/stalled", status=200, body=body, stall_after=40, stall_ms=3000)
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=0.5)
        self.addCleanup(conn.close)
        conn.request("GET", "/stalled")
        r = conn.getresponse()
        self.assertEqual(r.read(40), body[:40].encode())
        with self.assertRaises(TimeoutError):
            r.read(1)
        # Closed: the first bytes, then the connection ends before the length it announced.
        self.control.inject(path="/closed", status=200, body=body, close_after=25)
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        self.addCleanup(conn.close)
        conn.request("GET", "/closed")
        r = conn.getresponse()
        with self.assertRaises((http.client.IncompleteRead, ConnectionError)) as cm:
            r.read()
        if isinstance(cm.exception, http.client.IncompleteRead):
            self.assertEqual(cm.exception.partial, body[:25].encode())

    def test_bad_injections_are_refused(self):
        for spec in ({"call": "X", "pieces": -1}, {"call": "X", "stall_after": "5"},
                     {"call": "X", "stall_after": 1, "close_after": 2}):
            with self.subTest(spec=spec):
                status, result = self.control.request("POST", "/inject", spec)
                self.assertEqual(status, 400, result)
        for spec in ({"dos": True}, {"call": "X", "bogus": 1}, {"call": "X", "auth": 403}, {"call": "X", "agent": 1},
                     {"call": "X", "add_headers": {"Bad Name": "v"}}, {"call": "X", "add_headers": {"A": "x\r\nB: y"}},
                     {"call": "X", "add_headers": [["A"]]}, {"call": "X", "add_headers": "A: b"}):
            with self.subTest(spec=spec):
                status, result = self.control.request("POST", "/inject", spec)
                self.assertEqual(status, 400, result)


class RecordingTest(ServerTest):
    def test_requests_are_recorded_with_secrets_masked(self):
        self.client.auth()
        self.client.soap(NOOP, cookie=True)
        recs = self.control.requests()
        auth, noop = recs[-2], recs[-1]
        self.assertEqual((auth["method"], auth["path"], auth["call"], auth["status"]),
                         ("POST", "/service/soap/AuthRequest", "AuthRequest", 200))
        self.assertIn("<password>*****</password>", auth["body"])
        self.assertNotIn(PASSWORD, auth["body"])
        cookie = dict((k.lower(), v) for k, v in noop["headers"])["cookie"]
        self.assertEqual(cookie, "KX_AUTH_TOKEN=*****")
        self.assertNotIn(self.client.token, str(recs))
        since = self.control.requests(since=noop["seq"])
        self.assertEqual(since, [])
        self.control.ok("DELETE", "/requests")
        self.assertEqual(self.control.requests(), [])

    def test_each_record_has_the_size_of_the_answer_sent(self):
        self.client.auth()
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        self.addCleanup(conn.close)
        sizes = []
        for path in ("/service/user/~/?fmt=zip&meta=1&zlv=1&list=%d" % self.control.mailbox()["items"][0]["id"],
                     "/service/user/~/?fmt=native&id=999999"):
            conn.request("GET", path, headers={"Cookie": "KX_AUTH_TOKEN=%s" % self.client.token})
            sizes.append(len(conn.getresponse().read()))
        self.assertGreater(sizes[0], 100)
        recs = self.control.requests()
        self.assertEqual([r["answer_size"] for r in recs[-2:]], sizes)
        self.assertGreater(recs[0]["answer_size"], 0)  # the sign-in's SOAP answer


class StateTest(ServerTest):
    def test_reset_restores_the_start_fixture(self):
        token = self.client.auth()
        before = self.control.mailbox()
        self.control.change({"op": "delete", "id": before["items"][0]["id"]})
        self.control.inject(call="NoOpRequest", dos=True)
        self.control.ok("POST", "/reset")
        after = self.control.mailbox()
        self.assertEqual([i["id"] for i in after["items"]], [i["id"] for i in before["items"]])
        self.assertEqual(after["token"], before["token"])
        self.assertEqual(self.control.ok("GET", "/inject")["injections"], [])
        self.assertFault("service.AUTH_EXPIRED", self.client.call, NOOP, token=token)

    def test_reset_with_a_fixture_and_seed(self):
        self.control.ok("POST", "/reset", {"accounts": [{"name": "solo@example.test", "password": "p"}]})
        self.assertEqual(self.control.ok("GET", "/health")["accounts"], ["solo@example.test"])
        seeded = self.control.ok("POST", "/seed", {"accounts": [{"name": "solo@example.test", "password": "p",
                                                                 "messages": [{"subject": "S", "body": "b"}]}]})
        self.assertEqual(seeded["accounts"], ["solo@example.test"])
        box = self.control.mailbox("solo@example.test")
        self.assertEqual([i["subject"] for i in box["items"]], ["S"])

    def test_change_ops(self):
        box = self.control.mailbox()
        msg = box["items"][0]["id"]
        cid = next(i["id"] for i in box["items"] if i["kind"] == "contact")
        result = self.control.change(
            {"op": "add_tag", "name": "New"},
            {"op": "tags", "id": msg, "tags": ["New"]},
            {"op": "move", "id": msg, "folder": "Trash"},
            {"op": "edit_contact", "id": cid, "attrs": {"company": "ACME"}},
            {"op": "replace_mime", "id": msg, "subject": "Replaced", "body": "new", "md": 1700000000},
            {"op": "add_document", "name": "a.txt", "text": "doc"},
            {"op": "add_task", "subject": "T"})
        self.assertEqual(len(result["results"]), 7)
        box = self.control.mailbox()
        m = next(i for i in box["items"] if i["id"] == msg)
        self.assertEqual((m["tags"], m["folder"], m["subject"]), (["New"], 3, "Replaced"))
        self.assertEqual(m["rev"], m["ms"])  # content change
        self.assertEqual(m["md"], 1700000000)
        c = next(i for i in box["items"] if i["id"] == cid)
        self.assertEqual(c["attrs"]["company"], "ACME")

    def test_group_members_and_note_text_are_edited(self):
        group, note = (r["id"] for r in self.control.change(
            {"op": "add_contact", "attrs": {"type": "group", "fileAs": "G"},
             "members": [{"type": "I", "value": "A <a@x.test>"}]},
            {"op": "add_document", "name": "n", "flags": "t", "text": "old"})["results"])
        before = {i["id"]: i for i in self.control.mailbox()["items"]}
        self.control.change(
            {"op": "edit_contact", "id": group, "members": [{"type": "I", "value": "B <b@x.test>"},
                                                             {"type": "I", "value": "C <c@x.test>"}]},
            {"op": "edit_document", "id": note, "text": "new <b>text</b>"})
        after = {i["id"]: i for i in self.control.ok("GET", "/mailbox?digest=1&account=" + USER)["items"]}
        self.assertEqual([m["value"] for m in after[group]["members"]], ["B <b@x.test>", "C <c@x.test>"])
        self.assertEqual(after[group]["attrs"]["fileAs"], "G")
        self.assertEqual(after[note]["body_digest"], text_digest("new text"))
        for item in (group, note):
            self.assertGreater(after[item]["rev"], before[item]["rev"])
        status, _ = self.control.request("POST", "/change", {"account": USER, "ops": [
            {"op": "edit_document", "id": group, "text": "x"}]})
        self.assertEqual(status, 400)

    def test_control_errors(self):
        cases = [
            ("GET", "/nowhere", None, 404),
            ("POST", "/change", {"account": USER, "ops": [{"op": "explode", "id": 259}]}, 400),
            ("POST", "/change", {"account": USER, "ops": [{"op": "delete", "id": 2}]}, 409),
            ("POST", "/change", {"account": USER, "ops": [{"op": "touch", "id": 259, "md": "soon"}]}, 400),
            ("POST", "/change", {"account": "nobody@x", "ops": []}, 404),
            ("POST", "/seed", [1, 2], 400),
            ("POST", "/reset", {"fixture_name": "../../etc/passwd"}, 400),
            ("POST", "/reset", {"fixture_name": "missing"}, 400),
        ]
        for method, path, body, status in cases:
            with self.subTest(path=path, body=body):
                got, result = self.control.request(method, path, body)
                self.assertEqual(got, status, result)
                self.assertIn("error", result)


if __name__ == "__main__":
    unittest.main()
