"""What the client's push meets: the sent-mail filter, the endless "more", the upload limit in the
account information, typed create answers, the Notes folder's view update and deltas by change."""

import unittest

from support import ACCOUNT, CTX, MAIL, NS, USER, ServerTest

MIME = (b"From: alice@example.test\r\nTo: bob@example.test\r\nSubject: Sent one\r\n"
        b"Date: Fri, 01 Mar 2024 10:00:00 +0000\r\n\r\nBody\r\n")


class PushCallsTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()

    def account(self, **settings):
        return self.control.ok("POST", "/account", dict(settings, account=USER))

    def add_sent(self, filter_sent=True):
        status, text = self.client.upload(MIME)
        self.assertEqual(status, 200, text)
        aid = text.split(",", 2)[2].strip("'")
        attr = ' filterSent="1"' if filter_sent else ""
        return self.client.call('<AddMsgRequest xmlns="%s"%s><m aid="%s" l="5" f="s"/></AddMsgRequest>'
                                % (MAIL, attr, aid))

    def sent_items(self):
        return [i for i in self.control.mailbox()["items"] if i["subject"] == "Sent one"]

    def test_the_sent_mail_filter_discards_or_files_a_filtered_message(self):
        cases = [
            # (filter, filterSent, message kept, folder path, flags has "f", tags)
            (None, True, True, 5, False, []),
            ({"discard": True}, False, True, 5, False, []),
            ({"discard": True}, True, False, None, None, None),
            ({"folder": "/Inbox/Projects", "flags": "f", "tags": ["Filed"]}, True, True, "Projects", True,
             ["Filed"]),
        ]
        projects = next(f["id"] for f in self.control.mailbox()["folders"] if f["name"] == "Projects")
        for spec, filter_sent, kept, folder, flagged, tags in cases:
            with self.subTest(spec=spec, filter_sent=filter_sent):
                self.account(sentFilter=spec)
                before = len(self.sent_items())
                m = self.add_sent(filter_sent).find("mail:m", NS)
                items = self.sent_items()
                if not kept:
                    self.assertIsNone(m)
                    self.assertEqual(len(items), before)
                    continue
                self.assertEqual(len(items), before + 1)
                stored = next(i for i in items if i["id"] == int(m.get("id")))
                want = projects if folder == "Projects" else folder
                self.assertEqual((stored["folder"], m.get("l")), (want, str(want)))
                self.assertEqual("f" in stored["flags"], flagged)
                self.assertEqual(stored["tags"], tags)
                self.assertEqual(m.get("tn") or "", ",".join(tags))
                self.assertEqual("f" in m.get("f"), flagged)

    def test_a_bad_sent_filter_setting_is_refused(self):
        for spec in ("discard", {"discard": True, "colour": "red"}, {"tags": "Filed"}):
            with self.subTest(spec=spec):
                status, result = self.control.request("POST", "/account", {"account": USER, "sentFilter": spec})
                self.assertEqual(status, 400, result)

    def test_more_forever_hands_back_the_token_it_was_asked_with(self):
        first = self.client.sync()
        self.account(moreForever=True)
        token = first.get("token")
        self.control.change({"op": "add_tag", "name": "Later"})
        for _ in range(2):
            answer = self.client.sync(token)
            self.assertEqual((answer.get("more"), answer.get("token")), ("1", token))
        whole = self.client.sync()
        self.assertEqual((whole.get("more"), whole.get("token")), ("1", self.control.mailbox()["token"]))
        self.account(moreForever=False)
        answer = self.client.sync(token)
        self.assertIsNone(answer.get("more"))
        self.assertEqual(answer.get("token"), self.control.mailbox()["token"])

    def test_the_upload_limit_is_in_the_account_information_and_refuses_more(self):
        info = lambda: {a.get("name"): a.text for a in
                        self.client.call('<GetInfoRequest xmlns="%s"/>' % ACCOUNT).iter("{%s}attr" % ACCOUNT)}
        before = info().get("korvexMtaMaxMessageSize")
        self.control.ok("POST", "/config", {"upload_limit": 100, "upload_limit_account": USER})
        self.assertEqual(info()["korvexMtaMaxMessageSize"], "100")
        status, text = self.client.upload(MIME)
        self.assertEqual((status, text.split(",")[0], text.split(",")[-1]), (413, "413", "'Message is too large'"))
        self.control.ok("POST", "/config", {"upload_limit": None, "upload_limit_account": USER})
        self.assertEqual(info().get("korvexMtaMaxMessageSize"), before)
        self.assertEqual(self.client.upload(MIME)[0], 200)

    def test_creates_answer_with_the_element_of_their_kind(self):
        status, text = self.client.upload(b"<html>note</html>", filename="note.html")
        note = text.split(",", 2)[2].strip("'")
        cases = [
            ('<CreateFolderRequest xmlns="%s"><folder name="Made" l="1"/></CreateFolderRequest>', "folder"),
            ('<CreateTagRequest xmlns="%s"><tag name="Made" color="3"/></CreateTagRequest>', "tag"),
            ('<CreateContactRequest xmlns="%s"><cn l="7"><a n="firstName">Made</a></cn></CreateContactRequest>',
             "cn"),
            ('<SaveDocumentRequest xmlns="%%s"><doc l="16" name="made.html"><upload id="%s"/></doc>'
             '</SaveDocumentRequest>' % note, "doc"),
        ]
        for xml, element in cases:
            with self.subTest(element=element):
                answer = self.client.call(xml % MAIL)
                made = answer.find("mail:" + element, NS)
                self.assertIsNotNone(made)
                self.assertGreater(int(made.get("id")), 0)
                listed = self.control.mailbox()
                ids = {x["id"] for x in listed["folders"] + listed["tags"] + listed["items"]}
                self.assertIn(int(made.get("id")), ids)

    def test_a_notes_folder_update_gives_it_the_document_view(self):
        made = self.client.call('<CreateFolderRequest xmlns="%s"><folder name="Jottings" l="1" fie="1"/>'
                                '</CreateFolderRequest>' % MAIL).find("mail:folder", NS)
        self.assertIsNone(made.get("view"))
        fid = made.get("id")
        self.client.call('<FolderActionRequest xmlns="%s"><action id="%s" op="update" l="1" view="document"/>'
                         '</FolderActionRequest>' % (MAIL, fid))
        folder = next(f for f in self.control.mailbox()["folders"] if f["id"] == int(fid))
        self.assertEqual(folder["view"], "document")
        again = self.client.call('<CreateFolderRequest xmlns="%s"><folder name="Jottings" l="1" fie="1" '
                                 'view="document"/></CreateFolderRequest>' % MAIL).find("mail:folder", NS)
        self.assertEqual((again.get("id"), again.get("view")), (fid, "document"))

    def test_delta_tags_and_items_come_in_change_order(self):
        token = self.client.sync().get("token")
        box = self.control.mailbox()
        hello = next(i["id"] for i in box["items"] if i["subject"] == "Hello")
        report = next(i["id"] for i in box["items"] if i["subject"] == "Report")
        work = next(t["id"] for t in box["tags"] if t["name"] == "Work")
        home = next(t["id"] for t in box["tags"] if t["name"] == "Home")
        self.control.change({"op": "rename", "id": home, "name": "House"},
                            {"op": "flags", "id": report, "flags": "f"},
                            {"op": "rename", "id": work, "name": "Job"},
                            {"op": "flags", "id": hello, "flags": "f"})
        answer = self.client.sync(token)
        tags = [el.get("name") for el in answer if el.tag == "{%s}tag" % MAIL]
        items = [int(el.get("id")) for el in answer if el.tag == "{%s}m" % MAIL]
        self.assertEqual((tags, items), (["House", "Job"], [report, hello]))
        ms = [int(el.get("ms")) for el in answer]
        self.assertEqual(ms[:2], sorted(ms[:2]))
        self.assertEqual(ms[2:], sorted(ms[2:]))


if __name__ == "__main__":
    unittest.main()
