import http.client
import time
import unittest
import zipfile
import io

from support import MAIL, ServerTest, items_of


class BigMailboxTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()

    def test_ten_thousand_mails_seed_in_seconds_with_the_samples_mix(self):
        start = time.monotonic()
        made = self.control.ok("POST", "/generate", {"account": "alice@example.test"})
        self.assertLess(time.monotonic() - start, 10)
        self.assertEqual(made["count"], 10000)
        box = self.control.mailbox()
        mails = [i for i in box["items"] if i["kind"] == "message" and i["subject"].find(" #") > 0]
        self.assertEqual(len(mails), 10000)
        self.assertEqual(len({m["subject"] for m in mails}), 10000)
        # The sample's mix: a third or so with attachments, the larger ones above 100 KB.
        attached = [m for m in mails if "a" in m["flags"]]
        self.assertTrue(0.4 < len(attached) / len(mails) < 0.8, len(attached))
        self.assertTrue(any(m["size"] > 100000 for m in attached))
        self.assertTrue(all(m["size"] < 5000 for m in mails if "a" not in m["flags"]))
        folders = {f["id"]: f["path"] for f in box["folders"]}
        self.assertEqual({folders[m["folder"]] for m in mails} - {"/Inbox", "/Inbox/Projects", "/Archive",
                                                                 "/Archive/2023", "/Inbox/Newsletters", "/Sent"},
                         set())
        self.assertTrue(any(m["tags"] for m in mails))

    def test_generated_mails_sync_and_download_whole(self):
        made = self.control.ok("POST", "/generate", {"account": "alice@example.test", "count": 120, "seed": 7})
        answer = self.client.sync()
        listed = {i for ids in items_of(answer, "m").values() for i in ids}
        self.assertTrue(set(range(made["first"], made["last"] + 1)) <= listed)
        ids = "%d,%d" % (made["first"], made["first"] + 1)
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        self.addCleanup(conn.close)
        conn.request("GET", "/service/user/~/?fmt=zip&meta=1&zlv=1&list=" + ids,
                     headers={"Cookie": "KX_AUTH_TOKEN=%s" % self.client.token})
        r = conn.getresponse()
        data = r.read()
        self.assertEqual(r.status, 200)
        names = zipfile.ZipFile(io.BytesIO(data)).namelist()
        self.assertEqual(names, ["%d.meta" % made["first"], "%d.eml" % made["first"],
                                 "%d.meta" % (made["first"] + 1), "%d.eml" % (made["first"] + 1)])
        eml = zipfile.ZipFile(io.BytesIO(data)).read("%d.eml" % made["first"])
        self.assertIn(b"Subject: ", eml)
        self.assertIn(b"Message-ID: <bigbox-7-0@korvex.test>", eml)
        self.assertEqual(eml.count(b"\r\nSubject:"), 1)

    def test_body_digests_ignore_line_ends_and_trailing_blanks(self):
        ops = [{"op": "add_message", "folder": "Inbox", "subject": s, "body": b}
               for s, b in (("d1", "one\ntwo  \n\n"), ("d2", "one\r\ntwo"), ("d3", "one two"))]
        self.control.change(*ops)
        digests = {i["subject"]: i.get("body_digest") for i in self.control.ok("GET", "/mailbox?account=alice@example.test&digest=1")["items"]
                   if i["subject"] in ("d1", "d2", "d3")}
        self.assertEqual(digests["d1"], digests["d2"])
        self.assertNotEqual(digests["d1"], digests["d3"])
        self.assertNotIn("body_digest", self.control.mailbox()["items"][0])

    def test_a_note_digests_as_the_text_of_its_html_and_other_documents_not_at_all(self):
        self.control.change({"op": "add_folder", "path": "/Notes-D", "view": "document"},
                            {"op": "add_document", "folder": "Notes-D", "name": "n1", "flags": "t",
                             "content_type": "text/html", "text": "<html><body>fish &amp; chips</body></html>"},
                            {"op": "add_document", "folder": "Notes-D", "name": "plain", "text": "fish & chips"},
                            {"op": "add_message", "folder": "Inbox", "subject": "m1", "body": "fish & chips"})
        items = {i["name"] or i["subject"]: i for i in
                 self.control.ok("GET", "/mailbox?account=alice@example.test&digest=1")["items"]}
        self.assertEqual(items["n1"]["body_digest"], items["m1"]["body_digest"])
        self.assertNotIn("body_digest", items["plain"])

    def test_bad_generate_requests_are_refused(self):
        for body in ({"account": "alice@example.test", "count": -1}, {"account": "alice@example.test", "seed": "x"},
                     {"account": "nobody@example.test"}, [1]):
            with self.subTest(body=body):
                status, _ = self.control.request("POST", "/generate", body)
                self.assertIn(status, (400, 404))


if __name__ == "__main__":
    unittest.main()
