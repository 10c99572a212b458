import unittest

from support import CTX, MAIL, NS, SOAP, ServerTest


def action(element, ids, op, **attrs):
    extra = "".join(' %s="%s"' % (k, v) for k, v in attrs.items())
    return '<%s xmlns="%s"><action id="%s" op="%s"%s/></%s>' % (element, MAIL, ids, op, extra, element)


class MailCallsTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()
        self.box = self.control.mailbox()
        self.by_subject = {i["subject"]: i for i in self.box["items"] if i["kind"] == "message"}
        self.hello = self.by_subject["Hello"]

    def item(self, item_id):
        return next((i for i in self.control.mailbox()["items"] + self.control.mailbox()["folders"]
                     if i["id"] == item_id), None)

    def test_create_folder(self):
        el = self.client.call('<CreateFolderRequest xmlns="%s"><folder name="Lists" l="2" view="contact">'
                              '<acl><grant gt="usr" kvd="abc" d="bob@example.test" perm="r"/></acl></folder>'
                              '</CreateFolderRequest>' % MAIL)
        f = el.find("mail:folder", NS)
        self.assertEqual((f.get("name"), f.get("l"), f.get("view")), ("Lists", "2", "contact"))
        self.assertEqual(f.find("mail:acl/mail:grant", NS).get("perm"), "r")
        created = self.item(int(f.get("id")))
        self.assertEqual(created["path"], "/Inbox/Lists")
        dup = '<CreateFolderRequest xmlns="%s"><folder name="lists" l="2"%s/></CreateFolderRequest>'
        self.assertFault("mail.ALREADY_EXISTS", self.client.call, dup % (MAIL, ""))
        again = self.client.call(dup % (MAIL, ' fie="1"')).find("mail:folder", NS)
        self.assertEqual(again.get("id"), f.get("id"))
        self.assertFault("mail.NO_SUCH_FOLDER", self.client.call,
                         '<CreateFolderRequest xmlns="%s"><folder name="X" l="9999"/></CreateFolderRequest>' % MAIL)
        self.assertFault("mail.INVALID_NAME", self.client.call,
                         '<CreateFolderRequest xmlns="%s"><folder name="a/b" l="1"/></CreateFolderRequest>' % MAIL)

    def test_message_actions(self):
        hid = self.hello["id"]
        cases = [
            ("read", {}, lambda i: "u" not in i["flags"]),
            ("!read", {}, lambda i: "u" in i["flags"]),
            ("flag", {}, lambda i: "f" in i["flags"]),
            ("!flag", {}, lambda i: "f" not in i["flags"]),
            ("tag", {"tn": "Home"}, lambda i: i["tags"] == ["Home"]),
            ("tag", {"t": "64"}, lambda i: i["tags"] == ["Home", "Work"]),
            ("!tag", {"tn": "Home"}, lambda i: i["tags"] == ["Work"]),
            ("move", {"l": "3"}, lambda i: i["folder"] == 3),
            ("update", {"l": "2", "f": "fr", "tn": "Home"},
             lambda i: (i["folder"], i["flags"], i["tags"]) == (2, "fr", ["Home"])),
            ("trash", {}, lambda i: i["folder"] == 3),
        ]
        last_ms = self.hello["ms"]
        for op, attrs, check in cases:
            with self.subTest(op=op, attrs=attrs):
                el = self.client.call(action("MsgActionRequest", hid, op, **attrs))
                self.assertEqual(el.tag, "{%s}MsgActionResponse" % MAIL)
                self.assertEqual(el.find("mail:action", NS).attrib, {"id": str(hid), "op": op})
                now = self.item(hid)
                self.assertTrue(check(now), now)
                self.assertGreater(now["ms"], last_ms)
                last_ms = now["ms"]
        self.client.call(action("ItemActionRequest", hid, "delete"))
        self.assertIsNone(self.item(hid))

    def test_action_refusals(self):
        hid = self.hello["id"]
        cases = [
            (action("MsgActionRequest", 99999, "read"), "mail.NO_SUCH_MSG"),
            (action("MsgActionRequest", 7, "read"), "mail.NO_SUCH_MSG"),  # a folder is not a message
            (action("FolderActionRequest", hid, "delete"), "mail.NO_SUCH_FOLDER"),
            (action("MsgActionRequest", hid, "explode"), "service.INVALID_REQUEST"),
            (action("MsgActionRequest", hid, "move", l="9999"), "mail.NO_SUCH_FOLDER"),
            (action("MsgActionRequest", hid, "tag", t="9999"), "mail.NO_SUCH_TAG"),
            (action("FolderActionRequest", 2, "delete"), "mail.IMMUTABLE_OBJECT"),
            (action("FolderActionRequest", 2, "rename", name="Post"), "mail.IMMUTABLE_OBJECT"),
        ]
        for xml, code in cases:
            with self.subTest(xml=xml):
                self.assertFault(code, self.client.call, xml)
        self.assertEqual(self.item(hid)["ms"], self.hello["ms"])

    def test_folder_actions(self):
        projects = next(f for f in self.box["folders"] if f["name"] == "Projects")
        pid = projects["id"]
        self.client.call(action("FolderActionRequest", pid, "rename", name="Work Stuff"))
        self.assertEqual(self.item(pid)["path"], "/Inbox/Work Stuff")
        self.client.call(action("FolderActionRequest", pid, "move", l="1"))
        self.assertEqual(self.item(pid)["path"], "/Work Stuff")
        self.assertFault("mail.CANNOT_CONTAIN", self.client.call, action("FolderActionRequest", pid, "move", l=pid))
        self.assertFault("mail.ALREADY_EXISTS", self.client.call,
                         action("FolderActionRequest", pid, "rename", name="inbox"))
        self.client.call('<FolderActionRequest xmlns="%s"><action id="%d" op="update" color="3">'
                         '<acl><grant gt="all" perm="r"/></acl></action></FolderActionRequest>' % (MAIL, pid))
        self.assertEqual(self.item(pid)["grants"], [{"gt": "all", "perm": "r"}])
        # sharing the Inbox sends its unchanged parent and name along: that is no move or rename
        self.client.call('<FolderActionRequest xmlns="%s"><action id="2" op="update" l="1" name="Inbox">'
                         '<acl><grant gt="usr" kvd="x" d="bob@example.test" perm="r"/></acl></action>'
                         '</FolderActionRequest>' % MAIL)
        self.assertEqual(self.item(2)["grants"][0]["perm"], "r")
        self.client.call(action("FolderActionRequest", pid, "read"))
        inside = [i for i in self.control.mailbox()["items"] if i["folder"] == pid]
        self.assertTrue(inside and all("u" not in i["flags"] for i in inside))
        self.client.call(action("FolderActionRequest", pid, "delete"))
        self.assertIsNone(self.item(pid))
        self.assertFalse([i for i in self.control.mailbox()["items"] if i["folder"] == pid])

    def test_get_folder_tree_with_counts(self):
        el = self.client.call('<GetFolderRequest xmlns="%s"/>' % MAIL)
        root = el.find("mail:folder", NS)
        self.assertEqual(root.get("id"), "1")
        inbox = root.find("mail:folder[@id='2']", NS)
        self.assertEqual((inbox.get("n"), inbox.get("u")), ("2", "1"))
        self.assertIsNotNone(inbox.find("mail:folder[@name='Projects']", NS))
        one = self.client.call('<GetFolderRequest xmlns="%s" depth="0"><folder path="/Inbox"/></GetFolderRequest>'
                               % MAIL).find("mail:folder", NS)
        self.assertEqual((one.get("id"), len(one)), ("2", 0))

    def test_add_msg_from_upload(self):
        mime = (b"From: x@example.test\r\nTo: alice@example.test\r\nSubject: Uploaded\r\n"
                b"Date: Fri, 01 Mar 2024 10:00:00 +0000\r\n\r\nBody\r\n")
        status, text = self.client.upload(mime)
        up_id = text.split(",", 2)[2].strip("'")
        el = self.client.call('<AddMsgRequest xmlns="%s" filterSent="1"><m aid="%s" l="5" tn="Work,New" f="s" '
                              'd="1709287200000" noICal="1"/></AddMsgRequest>' % (MAIL, up_id))
        m = el.find("mail:m", NS)
        self.assertEqual((m.get("l"), m.get("f"), m.get("tn"), m.get("d")), ("5", "s", "Work,New", "1709287200000"))
        stored = self.item(int(m.get("id")))
        self.assertEqual((stored["subject"], stored["size"]), ("Uploaded", len(mime)))
        self.assertIn("New", [t["name"] for t in self.control.mailbox()["tags"]])
        # an upload is used once
        self.assertFault("mail.NO_SUCH_UPLOAD", self.client.call,
                         '<AddMsgRequest xmlns="%s"><m aid="%s" l="2"/></AddMsgRequest>' % (MAIL, up_id))

    def test_batch_answers_each_call_with_its_request_id(self):
        hid = self.hello["id"]
        flag = action("MsgActionRequest", hid, "flag").replace("<MsgActionRequest", '<MsgActionRequest requestId="0"')
        add = '<AddMsgRequest xmlns="%s" requestId="1"><m aid="nope" l="2"/></AddMsgRequest>' % MAIL
        body = '<BatchRequest xmlns="%s">%s%s</BatchRequest>' % (CTX, flag, add)
        status, root = self.client.soap(body, name="BatchRequest")
        self.assertEqual(status, 200)
        batch = root.find("soap:Body", NS)[0]
        self.assertEqual(batch.tag, "{%s}BatchResponse" % CTX)
        ok, fault = list(batch)
        self.assertEqual((ok.tag, ok.get("requestId")), ("{%s}MsgActionResponse" % MAIL, "0"))
        self.assertEqual((fault.tag, fault.get("requestId")), ("{%s}Fault" % SOAP, "1"))
        self.assertEqual(fault.findtext("soap:Detail/l:Error/l:Code", None, NS), "mail.NO_SUCH_UPLOAD")
        self.assertIn("f", self.item(hid)["flags"])

    def test_a_batch_asked_to_stop_runs_nothing_after_its_first_fault(self):
        hid = self.hello["id"]
        add = '<AddMsgRequest xmlns="%s" requestId="1"><m aid="nope" l="2"/></AddMsgRequest>' % MAIL
        delete = action("MsgActionRequest", hid, "delete").replace("<MsgActionRequest",
                                                                    '<MsgActionRequest requestId="0"')
        for onerror, kept in (("stop", True), ("continue", False), (None, False)):
            with self.subTest(onerror=onerror):
                attr = ' onerror="%s"' % onerror if onerror else ""
                body = '<BatchRequest xmlns="%s"%s>%s%s</BatchRequest>' % (CTX, attr, add, delete)
                status, root = self.client.soap(body, name="BatchRequest")
                self.assertEqual(status, 200)
                answers = list(root.find("soap:Body", NS)[0])
                self.assertEqual(answers[0].tag, "{%s}Fault" % SOAP)
                self.assertEqual(len(answers), 1 if kept else 2)
                ids = [i["id"] for i in self.control.mailbox()["items"]]
                self.assertEqual(hid in ids, kept)


if __name__ == "__main__":
    unittest.main()
