"""Documents, tags, contacts, appointments, drafts, sending, GAL search and filter rules."""

import unittest

from support import ACCOUNT, BASIC, MAIL, NS, USER, ServerTest

BRIEFCASE = 16


class ItemCallsTest(ServerTest):
    fixture = dict(BASIC, gal=[{"id": "g1", "attrs": {"fullName": "Ann Other", "email": "ann@example.test"}},
                               {"id": "g2", "attrs": {"fullName": "Ben Second", "email": "ben@example.test"}}])

    def setUp(self):
        super().setUp()
        self.client.auth()
        self.account_id = self.control.mailbox()["id"]

    def upload(self, data=b"content", filename="f.txt"):
        status, text = self.client.upload(data, filename)
        self.assertEqual(status, 200, text)
        return text.split(",")[2].strip().strip("'")

    def items(self, kind):
        return [i for i in self.control.mailbox()["items"] if i["kind"] == kind]

    def save_doc(self, name, aid, extra=""):
        return self.client.call('<SaveDocumentRequest xmlns="%s"><doc name="%s" ct="text/plain"%s><upload id="%s"/>'
                                '</doc></SaveDocumentRequest>' % (MAIL, name, extra, aid)).find("mail:doc", NS)

    def test_documents_get_versions_and_a_name_conflict_names_the_holder(self):
        doc = self.save_doc("notes.txt", self.upload())
        self.assertEqual((doc.get("name"), doc.get("ver")), ("notes.txt", "1"))
        doc_id = int(doc.get("id"))
        self.assertEqual(self.items("document")[0]["folder"], BRIEFCASE)
        fault = self.assertFault("mail.ALREADY_EXISTS", self.save_doc, "NOTES.txt", self.upload())
        again = self.save_doc("notes.txt", self.upload(b"v2"), ' id="%d" ver="1"' % doc_id)
        self.assertEqual(again.get("ver"), "2")
        self.assertFault("mail.MODIFY_CONFLICT", self.save_doc, "notes.txt", self.upload(), ' id="%d" ver="1"' % doc_id)
        el = self.client.call('<GetItemRequest xmlns="%s"><item id="%d"/></GetItemRequest>' % (MAIL, doc_id))
        got = el.find("mail:doc", NS)
        self.assertEqual((got.get("name"), got.get("ver"), got.get("l")), ("notes.txt", "2", str(BRIEFCASE)))
        self.assertTrue(int(got.get("md")) > 0)
        self.assertIn(fault.reason, "an item named NOTES.txt already exists")

    def test_the_conflict_detail_carries_account_and_item(self):
        first = int(self.save_doc("a.txt", self.upload()).get("id"))
        status, root = self.client.soap('<SaveDocumentRequest xmlns="%s"><doc name="a.txt"><upload id="%s"/></doc>'
                                        '</SaveDocumentRequest>' % (MAIL, self.upload()))
        args = {a.get("n"): (a.get("t"), a.text) for a in root.iter("{urn:korvex}a")}
        self.assertEqual(args["id"], ("IID", "%s:%d" % (self.account_id, first)))

    def test_the_control_port_makes_uploads_for_an_account(self):
        aid = self.control.ok("POST", "/upload", {"account": USER, "text": "hello", "filename": "h.txt",
                                                   "content_type": "text/plain"})["id"]
        doc = self.save_doc("h.txt", aid)
        self.assertEqual(self.items("document")[0]["size"], 5)
        self.assertEqual(doc.get("name"), "h.txt")

    def test_create_tag_keeps_its_colour(self):
        el = self.client.call('<CreateTagRequest xmlns="%s"><tag name="Urgent" rgb="#332211"/></CreateTagRequest>'
                              % MAIL).find("mail:tag", NS)
        self.assertEqual((el.get("name"), el.get("rgb")), ("Urgent", "#332211"))
        tags = {t["name"]: t for t in self.control.mailbox()["tags"]}
        self.assertEqual(tags["Urgent"]["rgb"], "#332211")
        for bad, code in (('rgb="red"', "service.INVALID_REQUEST"), ('', "mail.ALREADY_EXISTS")):
            with self.subTest(bad=bad):
                self.assertFault(code, self.client.call, '<CreateTagRequest xmlns="%s"><tag name="Urgent" %s/>'
                                 '</CreateTagRequest>' % (MAIL, bad))

    def contact(self, cid):
        el = self.client.call('<GetContactsRequest xmlns="%s" sync="1"><cn id="%s"/></GetContactsRequest>'
                              % (MAIL, cid)).find("mail:cn", NS)
        attrs = {}
        for a in el.findall("mail:a", NS):
            attrs.setdefault(a.get("n"), []).append(a.text)
        return attrs, [(m.get("type"), m.get("value")) for m in el.findall("mail:m", NS)], el

    def test_contacts_keep_attributes_members_and_certificate_lists(self):
        el = self.client.call(
            '<CreateContactRequest xmlns="%s"><cn l="7" tn="Work"><a n="firstName">Ann</a>'
            '<a n="userCertificate">c1</a><a n="userCertificate">c2</a><a n="type">group</a>'
            '<m type="I" value="x@example.test"/></cn></CreateContactRequest>' % MAIL).find("mail:cn", NS)
        cid = int(el.get("id"))
        attrs, members, got = self.contact(cid)
        self.assertEqual(attrs["userCertificate"], ["c1", "c2"])
        self.assertEqual(members, [("I", "x@example.test")])
        self.assertEqual(got.get("tn"), "Work")
        # without replace: clearing elements then added values leave exactly the values sent
        self.client.call('<ModifyContactRequest xmlns="%s"><cn id="%d"><a n="userCertificate"/>'
                         '<a n="userCertificate" op="+">c3</a><a n="userSMIMECertificate"/>'
                         '<m op="reset"/><m op="+" type="C" value="257"/></cn></ModifyContactRequest>' % (MAIL, cid))
        attrs, members, _ = self.contact(cid)
        self.assertEqual((attrs["userCertificate"], attrs["firstName"], "userSMIMECertificate" in attrs),
                         (["c3"], ["Ann"], False))
        self.assertEqual(members, [("C", "257")])
        # replace: only what is sent stays
        self.client.call('<ModifyContactRequest xmlns="%s" replace="1"><cn id="%d"><a n="lastName">Doe</a></cn>'
                         '</ModifyContactRequest>' % (MAIL, cid))
        attrs, members, _ = self.contact(cid)
        self.assertEqual((attrs, members), ({"lastName": ["Doe"]}, []))
        # ids in the account-qualified form, and attribute names limit the answer
        el = self.client.call('<GetContactsRequest xmlns="%s"><a n="firstName"/><cn id="%s:%d"/></GetContactsRequest>'
                              % (MAIL, self.account_id, cid))
        self.assertEqual(el.findall("mail:cn/mail:a", NS), [])
        self.assertFault("mail.NO_SUCH_CONTACT", self.contact, 99999)

    def test_a_contact_photo_comes_from_an_upload(self):
        aid = self.upload(b"\x89PNG", "me.png")
        el = self.client.call('<CreateContactRequest xmlns="%s"><cn l="7"><a n="firstName">Ann</a>'
                              '<a n="image" aid="%s" filename="me.png" ct="image/png"/></cn></CreateContactRequest>'
                              % (MAIL, aid)).find("mail:cn", NS)
        photo = [a for a in el.findall("mail:a", NS) if a.get("n") == "image"][0]
        self.assertEqual((photo.get("filename"), photo.get("ct"), photo.get("s")), ("me.png", "image/png", "4"))
        self.assertFault("mail.NO_SUCH_UPLOAD", self.client.call,
                         '<CreateContactRequest xmlns="%s"><cn><a n="image" aid="%s"/></cn></CreateContactRequest>'
                         % (MAIL, aid))

    def test_appointments_and_tasks_by_id(self):
        items = {i["kind"]: i for i in self.control.mailbox()["items"]}
        for name, kind, element in (("GetAppointmentRequest", "appointment", "appt"), ("GetTaskRequest", "task", "task")):
            with self.subTest(name=name):
                el = self.client.call('<%s xmlns="%s" id="%d" sync="1"/>' % (name, MAIL, items[kind]["id"]))
                self.assertEqual(el.tag, "{%s}%s" % (MAIL, name.replace("Request", "Response")))
                self.assertIsNotNone(el.find("mail:%s/mail:inv/mail:comp" % element, NS))
        self.assertFault("mail.NO_SUCH_APPT", self.client.call,
                         '<GetAppointmentRequest xmlns="%s" id="%d"/>' % (MAIL, items["task"]["id"]))

    def test_drafts_are_saved_from_uploads_and_replaced_by_id(self):
        mime = b"Subject: Draft one\r\nFrom: alice@example.test\r\n\r\nbody\r\n"
        m = self.client.call('<SaveDraftRequest xmlns="%s"><m aid="%s" id="0" tn="Home"/></SaveDraftRequest>'
                             % (MAIL, self.upload(mime))).find("mail:m", NS)
        draft = int(m.get("id"))
        self.assertEqual(m.get("l"), "6")
        mime2 = mime.replace(b"one", b"two")
        m = self.client.call('<SaveDraftRequest xmlns="%s"><m aid="%s" id="%d"/></SaveDraftRequest>'
                             % (MAIL, self.upload(mime2), draft)).find("mail:m", NS)
        self.assertEqual(int(m.get("id")), draft)
        saved = [i for i in self.items("message") if i["id"] == draft][0]
        self.assertEqual((saved["subject"], saved["tags"]), ("Draft two", ["Home"]))
        self.assertFault("mail.NO_SUCH_UPLOAD", self.client.call,
                         '<SaveDraftRequest xmlns="%s"><m aid="nope" id="0"/></SaveDraftRequest>' % MAIL)

    def test_send_records_and_keeps_no_copy_with_no_save(self):
        before = len(self.items("message"))
        mime = b"Subject: Out\r\nFrom: alice@example.test\r\nTo: bob@example.test\r\n\r\nbody\r\n"
        self.client.call('<SendMsgRequest xmlns="%s" noSave="1" suid="42"><m aid="%s"/></SendMsgRequest>'
                         % (MAIL, self.upload(mime)))
        self.assertEqual(len(self.items("message")), before)
        self.client.call('<SendMsgRequest xmlns="%s" suid="43"><m aid="%s"/></SendMsgRequest>'
                         % (MAIL, self.upload(mime)))
        self.assertEqual(len(self.items("message")), before + 1)
        sent = self.control.ok("GET", "/sent")["sent"]
        self.assertEqual([(s["subject"], s["suid"], s["noSave"]) for s in sent], [("Out", "42", True), ("Out", "43", False)])

    def test_gal_search_by_name(self):
        for text, ids in (("ann", ["g1"]), ("EXAMPLE", ["g1", "g2"]), ("zed", [])):
            with self.subTest(text=text):
                el = self.client.call('<SearchGalRequest xmlns="%s"><name>%s</name></SearchGalRequest>' % (ACCOUNT, text))
                self.assertEqual([c.get("id") for c in el.findall("account:cn", NS)], ids)

    def test_filter_rules_are_kept_and_unreadable_rules_refused(self):
        rule = ('<filterRule name="Boss" active="1"><filterTests condition="anyof"><headerTest header="from" '
                'stringComparison="contains" value="boss"/></filterTests><filterActions><actionFlag flagName="flagged"/>'
                '</filterActions></filterRule>')
        self.client.call('<ModifyFilterRulesRequest xmlns="%s"><filterRules>%s</filterRules></ModifyFilterRulesRequest>'
                         % (MAIL, rule))
        el = self.client.call('<GetFilterRulesRequest xmlns="%s"/>' % MAIL)
        rules = el.findall("mail:filterRules/mail:filterRule", NS)
        self.assertEqual([r.get("name") for r in rules], ["Boss"])
        self.assertEqual(rules[0].find("mail:filterTests/mail:headerTest", NS).get("value"), "boss")
        for bad in ('<filterRule active="1"><filterTests/><filterActions><actionKeep/></filterActions></filterRule>',
                    '<filterRule name="x"><filterTests/></filterRule>',
                    '<filterRule name="x"><filterTests/><filterActions/></filterRule>',
                    '<somethingElse/>'):
            with self.subTest(bad=bad):
                self.assertFault("service.PARSE_ERROR", self.client.call,
                                 '<ModifyFilterRulesRequest xmlns="%s"><filterRules>%s</filterRules>'
                                 '</ModifyFilterRulesRequest>' % (MAIL, bad))
        self.assertEqual(len(self.client.call('<GetFilterRulesRequest xmlns="%s"/>' % MAIL)
                             .findall("mail:filterRules/mail:filterRule", NS)), 1)


if __name__ == "__main__":
    unittest.main()
