import io
import json
import re
import unittest
import zipfile

from support import ServerTest


class DownloadTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()
        box = self.control.mailbox()
        self.report = next(i for i in box["items"] if i["subject"] == "Report")
        self.hello = next(i for i in box["items"] if i["subject"] == "Hello")

    def test_single_message_forms(self):
        rid = self.report["id"]
        status, headers, native = self.client.get("/service/user/~/?fmt=native&id=%d" % rid)
        self.assertEqual((status, headers["Content-Type"]), (200, "message/rfc822"))
        self.assertTrue(native.startswith(b"From: "))
        self.assertEqual(len(native), self.report["size"])
        status, _, sync = self.client.get("/service/user/~/?fmt=sync&id=%d" % rid)
        head, _, rest = sync.partition(b"From: ")
        self.assertEqual(b"From: " + rest, native)
        lines = head.decode().split("\r\n")[:-1]
        self.assertTrue(all(l.startswith("X-Korvex-") for l in lines), lines)
        self.assertIn("X-Korvex-Tag-Names: Work", lines)
        self.assertIn("X-Korvex-Tags: 64", lines)
        self.assertIn("X-Korvex-Flags: a", lines)
        status, _, headers_only = self.client.get("/service/user/~/?fmt=sync&id=%d&body=0" % rid)
        self.assertTrue(headers_only.endswith(b"\r\n\r\n"))
        self.assertNotIn(b"report.pdf", headers_only)
        self.assertIn(b"Subject: Report", headers_only)

    def test_refusals(self):
        hello = "/service/user/~/?fmt=native&id=%d" % self.hello["id"]
        cases = [
            ("/service/user/~/?fmt=native&id=99999", self.client.token, 404),
            ("/service/user/~/?fmt=native&id=7", self.client.token, 404),  # a folder has no content
            ("/service/user/~/?fmt=native&id=x", self.client.token, 404),
            (hello, None, 401),
            (hello, "bogus", 401),
        ]
        anonymous = self.new_client()
        for path, token, status in cases:
            with self.subTest(path=path, token=token):
                got, _, body = self.client.get(path, token=token) if token else anonymous.get(path)
                self.assertEqual(got, status)
                self.assertTrue(body.startswith(b"<html>"))
                self.assertRegex(body.decode(), r"<title>Error %d " % status)

    def test_zip_bulk_download(self):
        ids = [self.hello["id"], 99999, self.report["id"]]
        for level in (0, 6):
            with self.subTest(zlv=level):
                status, headers, data = self.client.get(
                    "/service/user/~/?fmt=zip&meta=1&zlv=%d&list=%s" % (level, ",".join(map(str, ids))))
                self.assertEqual((status, headers["Content-Type"]), (200, "application/zip"))
                z = zipfile.ZipFile(io.BytesIO(data))
                names = z.namelist()
                self.assertEqual(names, ["%d.meta" % ids[0], "%d.eml" % ids[0], "99999.err",
                                         "%d.meta" % ids[2], "%d.eml" % ids[2]])
                meta_text = z.read(names[3]).decode()
                meta = json.loads(meta_text)
                self.assertEqual((meta["id"], meta["TagNames"], meta["TagStr"]), (ids[2], "Work", "64"))
                # the client cuts the meta at ',"' and ':'; the id must be found that way
                pieces = dict(p.split(":", 1) for p in meta_text.strip("{}").split(',"'))
                self.assertEqual(int(pieces['id"']), ids[2])
                native = self.client.get("/service/user/~/?fmt=native&id=%d" % ids[2])[2]
                self.assertEqual(z.read(names[4]), native)
                first = z.getinfo(names[0])
                self.assertEqual(first.compress_type, 0 if level == 0 else 8)
                if level == 0:  # stored entries carry their sizes in the local header
                    self.assertEqual(data[18:26], first.file_size.to_bytes(4, "little") * 2)

    def test_other_account_needs_a_grant(self):
        alice_id = self.control.mailbox()["id"]
        bob = self.new_client()
        bob.auth("bob@example.test", "bob-secret")
        path = "/service/user/~/?fmt=native&id=%s:%d" % (alice_id, self.hello["id"])
        self.assertEqual(bob.get(path)[0], 404)
        self.control.change({"op": "grant", "id": 2, "grants": [{"gt": "usr", "grantee": "bob@example.test",
                                                                 "perm": "r"}]})
        self.assertEqual(bob.get(path)[0], 200)


class DeliveryBlockTest(ServerTest):
    """The leading block of delivered messages, contacts' photos, notes, duplicate zip ids."""

    def setUp(self):
        super().setUp()
        self.client.auth()

    def add(self, **fields):
        return self.control.change(dict({"op": "add_message", "folder": "Inbox", "subject": "s",
                                         "from": "ann@korvex.test", "body": "b"}, **fields))["results"][0]["id"]

    def test_the_leading_block_carries_the_delivery_lines_and_delivered_mime_starts_with_return_path(self):
        mid = self.add(intended_for="boss@korvex.test", av_scanned=True, delivered=True, flags="x")
        _, _, sync = self.client.get("/service/user/~/?fmt=sync&id=%d" % mid)
        lines = sync.decode().split("\r\n")
        block = lines[:lines.index(next(l for l in lines if not l.startswith(("X-Korvex-", "x-antivirus:"))))]
        self.assertIn("X-Korvex-Calendar-Intended-For: boss@korvex.test", block)
        self.assertIn("x-antivirus: AVG for E-mail", block)
        self.assertIn("X-Korvex-Flags: x", block)
        self.assertEqual(lines[len(block)], "Return-Path: <ann@korvex.test>")
        native = self.client.get("/service/user/~/?fmt=native&id=%d" % mid)[2]
        self.assertTrue(native.startswith(b"Return-Path: <ann@korvex.test>\r\n"))
        status, _, data = self.client.get("/service/user/~/?fmt=zip&meta=1&zlv=6&list=%d" % mid)
        eml = zipfile.ZipFile(io.BytesIO(data)).read("%d.eml" % mid)
        self.assertTrue(eml.startswith(b"X-Korvex-Calendar-Intended-For: boss@korvex.test\r\n"
                                       b"x-antivirus: AVG for E-mail\r\nReturn-Path: "), eml[:120])

    def test_a_zip_list_naming_an_id_twice_answers_it_once(self):
        first, second = self.add(), self.add()
        _, _, data = self.client.get("/service/user/~/?fmt=zip&meta=1&zlv=0&list=%d,%d,%d" % (first, second, first))
        self.assertEqual(zipfile.ZipFile(io.BytesIO(data)).namelist(),
                         ["%d.meta" % first, "%d.eml" % first, "%d.meta" % second, "%d.eml" % second])

    def test_x_mutate_changes_metas_and_mime_heads_but_keeps_the_entries_whole(self):
        ids = [self.add(), self.add()]
        path = "/service/user/~/?fmt=zip&meta=1&zlv=6&list=%d,%d" % tuple(ids)
        plain = zipfile.ZipFile(io.BytesIO(self.client.get(path)[2]))
        seen = set()
        for seed in range(8):
            z = zipfile.ZipFile(io.BytesIO(self.client.get(path + "&x-mutate=%d" % seed)[2]))
            self.assertEqual(z.namelist(), plain.namelist())
            self.assertIsNone(z.testzip())  # every CRC matches
            seen.add(tuple(z.read(n) for n in z.namelist()))
            again = zipfile.ZipFile(io.BytesIO(self.client.get(path + "&x-mutate=%d" % seed)[2]))
            self.assertEqual([again.read(n) for n in again.namelist()], [z.read(n) for n in z.namelist()])
        self.assertGreater(len(seen), 1)
        self.assertNotIn(tuple(plain.read(n) for n in plain.namelist()), seen)
        # Steered through /config for the account: each answer with the next seed, until switched off.
        self.control.ok("POST", "/config", {"zip_mutate": 3, "zip_mutate_account": "alice@example.test"})
        first, second = (self.client.get(path)[2] for _ in range(2))
        self.assertEqual(zipfile.ZipFile(io.BytesIO(first)).read("%d.meta" % ids[0]),
                         zipfile.ZipFile(io.BytesIO(self.client.get(path + "&x-mutate=3")[2])).read("%d.meta" % ids[0]))
        self.assertNotEqual(first, second)
        self.control.ok("POST", "/config", {"zip_mutate": None, "zip_mutate_account": "alice@example.test"})
        self.assertEqual(zipfile.ZipFile(io.BytesIO(self.client.get(path)[2])).read("%d.meta" % ids[0]),
                         plain.read("%d.meta" % ids[0]))

    def test_a_zip_fault_steered_for_an_account_damages_its_next_answers_last_entry(self):
        ids = [self.control.change({"op": "add_message", "folder": "Inbox", "subject": "z%d" % n, "body": "b"})
               ["results"][0]["id"] for n in range(2)]
        path = "/service/user/~/?fmt=zip&meta=1&zlv=4&list=%d,%d" % tuple(ids)
        self.control.ok("POST", "/config", {"zip_fault": "crc", "zip_fault_account": "alice@example.test"})
        damaged = zipfile.ZipFile(io.BytesIO(self.client.get(path)[2]))
        self.assertEqual(damaged.testzip(), "%d.eml" % ids[1])
        self.assertIsNone(zipfile.ZipFile(io.BytesIO(self.client.get(path)[2])).testzip())
        for body in ({"zip_fault": "bad", "zip_fault_account": "alice@example.test"},
                     {"zip_fault": "crc", "zip_fault_account": "nobody@x"}):
            with self.subTest(body=body):
                got, result = self.control.request("POST", "/config", body)
                self.assertIn(got, (400, 404), result)

    def test_a_contact_with_a_photo_is_described_and_its_mime_holds_the_image(self):
        cid = self.control.change({"op": "add_contact", "attrs": {"firstName": "Pat", "lastName": "Lee"},
                                   "photo": {"filename": "pat.png", "content_type": "image/png",
                                             "base64": "iVBORw0KGgo="}})["results"][0]["id"]
        answer = self.client.call('<GetContactsRequest xmlns="urn:korvexMail"><cn id="%d"/></GetContactsRequest>'
                                  % cid)
        image = [a for a in answer.iter("{urn:korvexMail}a") if a.get("n") == "image"]
        self.assertEqual([(a.get("part"), a.get("ct"), a.get("filename")) for a in image],
                         [("2", "image/png", "pat.png")])
        status, headers, mime = self.client.get("/service/user/~/?fmt=native&id=%d" % cid)
        self.assertEqual(status, 200)
        self.assertIn(b'Content-Type: image/png; name="pat.png"', mime)
        plain = self.control.change({"op": "add_contact", "attrs": {"firstName": "No"}})["results"][0]["id"]
        self.assertEqual(self.client.get("/service/user/~/?fmt=native&id=%d" % plain)[0], 404)

    def test_a_note_is_served_as_its_html(self):
        did = self.control.change({"op": "add_document", "name": "n1", "flags": "t", "content_type": "text/html",
                                   "text": "<p>sticky</p>"})["results"][0]["id"]
        status, headers, body = self.client.get("/home/~/?id=%d" % did)
        self.assertEqual((status, headers["Content-Type"], body), (200, "text/html", b"<p>sticky</p>"))
        item = self.client.call('<GetItemRequest xmlns="urn:korvexMail"><item id="%d"/></GetItemRequest>' % did)
        doc = item.find(".//{urn:korvexMail}doc")
        self.assertEqual((doc.get("f"), doc.get("name")), ("t", "n1"))
        self.assertEqual(self.client.get("/home/~/?id=99999")[0], 404)
        self.assertEqual(self.new_client().get("/home/~/?id=%d" % did)[0], 401)


class UploadTest(ServerTest):
    def test_upload_answer_format(self):
        self.client.auth()
        for data in (b"", b"x" * 10, b"--B-not-the-boundary\r\n" * 100):
            with self.subTest(size=len(data)):
                status, text = self.client.upload(data)
                self.assertEqual(status, 200)
                m = re.fullmatch(r"200,'kvxnet32-client-id','([^']+)'", text)
                self.assertTrue(m, text)
                self.assertIn(":", m.group(1))
                self.assertEqual(self.server.directory.uploads[m.group(1)][1].read_all(), data)

    def test_uploads_over_the_configured_limit_say_413(self):
        self.client.auth()
        cases = [  # (limit, account or None, size, refused)
            (10, None, 10, False),
            (10, None, 11, True),
            (10, "alice@example.test", 11, True),
            (10, "bob@example.test", 11, False),  # a limit of another account
            (None, None, 11, False),
        ]
        for limit, account, size, refused in cases:
            with self.subTest(limit=limit, account=account, size=size):
                self.server.directory.upload_limits.clear()
                body = {"upload_limit": limit}
                if account:
                    body["upload_limit_account"] = account
                self.control.ok("POST", "/config", body)
                status, text = self.client.upload(b"x" * size)
                if refused:
                    self.assertEqual((status, text),
                                     (413, "413,'kvxnet32-client-id','','Message is too large'"))
                else:
                    self.assertEqual(status, 200)
                    self.assertTrue(text.startswith("200,"), text)
        self.server.directory.upload_limits.clear()

    def test_upload_without_a_session_says_401(self):
        status, text = self.client.upload(b"data")
        self.assertEqual((status, text), (200, "401,'kvxnet32-client-id'"))


if __name__ == "__main__":
    unittest.main()
