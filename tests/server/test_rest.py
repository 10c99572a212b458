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
