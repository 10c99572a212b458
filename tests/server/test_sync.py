import unittest

from support import MAIL, NS, ServerTest, items_of


def delta_elements(answer):
    """Delta answer -> {element name: [attribute dicts]}."""
    out = {}
    for el in answer:
        out.setdefault(el.tag.split("}")[1], []).append(dict(el.attrib))
    return out


class InitialSyncTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()
        self.box = self.control.mailbox()

    def test_lists_the_whole_seeded_mailbox(self):
        answer = self.client.sync()
        self.assertEqual(answer.get("token"), self.box["token"])
        listed = {}
        for kind, element in (("message", "m"), ("contact", "cn"), ("appointment", "appt"), ("task", "task")):
            for fid, ids in items_of(answer, element).items():
                for i in ids:
                    listed[i] = (kind, fid)
        expected = {i["id"]: (i["kind"], i["folder"]) for i in self.box["items"] if i["kind"] != "document"}
        self.assertEqual(listed, expected)
        folder_ids = {int(f.get("id")) for f in answer.iter("{%s}folder" % MAIL)}
        self.assertEqual(folder_ids, {f["id"] for f in self.box["folders"]})
        tags = {t.get("name") for t in answer.iter("{%s}tag" % MAIL)}
        self.assertEqual(tags, {"Work", "Home"})

    def test_folders_nest_under_their_parents(self):
        answer = self.client.sync()
        projects = next(f for f in answer.iter("{%s}folder" % MAIL) if f.get("name") == "Projects")
        inbox = next(f for f in answer.iter("{%s}folder" % MAIL) if f.get("id") == "2")
        self.assertIn(projects, list(inbox))
        self.assertEqual(projects.get("l"), "2")
        self.assertEqual(projects.get("absFolderPath"), "/Inbox/Projects")
        root = answer.find("mail:folder", NS)
        self.assertEqual(root.get("id"), "11")

    def test_folder_sync_lists_one_subtree(self):
        answer = self.client.sync(folder=2)
        top = answer.findall("mail:folder", NS)
        self.assertEqual([f.get("id") for f in top], ["2"])
        self.assertEqual(sorted(items_of(answer, "m")), [2, next(f["id"] for f in self.box["folders"]
                                                                 if f["name"] == "Projects")])


class DeltaSyncTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()
        self.token = self.client.sync().get("token")
        self.box = self.control.mailbox()
        self.msg = next(i for i in self.box["items"] if i["subject"] == "Hello")

    def test_changed_item_is_listed_alone_with_a_higher_ms(self):
        self.control.change({"op": "flags", "id": self.msg["id"], "flags": "f"})
        answer = self.client.sync(self.token)
        self.assertEqual(delta_elements(answer), {"m": [answer[0].attrib]})
        m = answer[0].attrib
        self.assertEqual(int(m["id"]), self.msg["id"])
        self.assertGreater(int(m["ms"]), self.msg["ms"])
        self.assertGreater(int(m["ms"]), int(self.token))
        self.assertEqual(m["f"], "f")
        self.assertEqual(int(answer.get("token")), int(m["ms"]))
        # metadata change: flags and tags travel, the content revision stays
        self.assertIn("tn", m)
        self.assertEqual(int(m["rev"]), self.msg["rev"])

    def test_later_edit_carries_a_higher_ms_than_the_first(self):
        first = self.control.change({"op": "flags", "id": self.msg["id"], "flags": "u"})["results"][0]["ms"]
        second = self.control.change({"op": "tags", "id": self.msg["id"], "tags": ["Home"]})["results"][0]["ms"]
        self.assertGreater(second, first)
        answer = self.client.sync(self.token)
        self.assertEqual(answer[0].get("ms"), str(second))
        self.assertEqual(answer[0].get("tn"), "Home")

    def test_metadata_carries_the_ids_of_the_tags_as_they_are_made_renamed_and_deleted(self):
        home = next(t["id"] for t in self.box["tags"] if t["name"] == "Home")
        later = self.control.change({"op": "add_tag", "name": "Later"})["results"][0]["id"]
        self.assertNotIn(later, {t["id"] for t in self.box["tags"]})
        cases = [
            ({"op": "tags", "id": self.msg["id"], "tags": ["Later", "Home"]}, "Later,Home", [later, home]),
            ({"op": "rename", "id": later, "name": "Soon"}, "Soon,Home", [later, home]),
            ({"op": "delete", "id": home}, "Soon", [later]),
        ]
        for op, names, ids in cases:
            with self.subTest(op=op["op"]):
                self.control.change(op)
                m = next(el for el in self.client.sync(self.token) if el.get("id") == str(self.msg["id"]))
                self.assertEqual((m.get("tn"), m.get("t")), (names, ",".join(map(str, ids))))
        # A tag made again under a deleted one's name takes a new id.
        again = self.control.change({"op": "add_tag", "name": "Home"})["results"][0]["id"]
        self.assertNotIn(again, (home, later))
        self.control.change({"op": "tags", "id": self.msg["id"], "tags": ["home", "Soon"]})
        m = next(el for el in self.client.sync(self.token) if el.get("id") == str(self.msg["id"]))
        self.assertEqual(m.get("t"), "%d,%d" % (again, later))

    def test_many_changes_list_each_changed_item_once_by_its_last_change(self):
        other, once = [i for i in self.box["items"] if i["kind"] == "message" and i["id"] != self.msg["id"]][:2]
        first = self.control.change({"op": "flags", "id": once["id"], "flags": "f"})["results"][0]["ms"]
        # More changes than the mailbox has items, many times over, on two mails by turns.
        ops = [{"op": "flags", "id": (self.msg if n % 2 else other)["id"], "flags": "f" if n // 2 % 2 else ""}
               for n in range(3000)]
        results = self.control.change(*ops)["results"]
        ids = lambda answer: [(el.get("id"), el.get("ms")) for el in answer if el.tag.endswith("}m")]
        self.assertEqual(ids(self.client.sync(self.token)),
                         [(str(once["id"]), str(first)), (str(other["id"]), str(results[-2]["ms"])),
                          (str(self.msg["id"]), str(results[-1]["ms"]))])
        # From a token between the two last changes only the later one.
        self.assertEqual(ids(self.client.sync(str(results[-2]["ms"]))), [(str(self.msg["id"]), str(results[-1]["ms"]))])
        self.control.change({"op": "flags", "id": other["id"], "flags": "u"}, {"op": "delete", "id": self.msg["id"]})
        answer = self.client.sync(self.token)
        self.assertEqual([el.get("id") for el in answer if el.tag.endswith("}m")], [str(once["id"]), str(other["id"])])
        self.assertEqual(answer.find("mail:deleted", NS).get("ids"), str(self.msg["id"]))

    def test_deletion_is_listed_as_deleted(self):
        self.control.change({"op": "delete", "id": self.msg["id"]})
        answer = self.client.sync(self.token)
        self.assertEqual(list(delta_elements(answer)), ["deleted"])
        self.assertEqual(answer[0].get("ids"), str(self.msg["id"]))
        # an older token still sees it; the new token sees nothing
        self.assertEqual(len(self.client.sync(answer.get("token"))), 0)
        self.assertEqual(self.client.sync(self.token)[0].get("ids"), str(self.msg["id"]))

    def test_new_message_is_a_content_change(self):
        new_id = self.control.change({"op": "add_message", "folder": "Inbox", "subject": "New",
                                      "body": "x"})["results"][0]["id"]
        m = self.client.sync(self.token)[0]
        self.assertEqual((m.get("id"), m.get("l")), (str(new_id), "2"))
        for a in ("f", "t", "tn"):
            self.assertNotIn(a, m.attrib)  # no metadata: the client downloads the content

    def test_note_edit_is_a_content_change_and_its_rename_a_metadata_change(self):
        note = self.control.change({"op": "add_document", "name": "n", "flags": "t", "text": "a"})["results"][0]["id"]
        token = self.client.sync(self.token).get("token")
        for op, metadata in (({"op": "edit_document", "id": note, "text": "b"}, False),
                             ({"op": "rename", "id": note, "name": "m"}, True)):
            with self.subTest(op=op["op"]):
                self.control.change(op)
                answer = self.client.sync(token)
                token = answer.get("token")
                doc = delta_elements(answer)["doc"][0]
                self.assertEqual(doc["f"], "t")
                for a in ("t", "tn", "name", "ver"):
                    self.assertEqual(a in doc, metadata, a)

    def test_deleted_folder_lists_the_folder_and_its_items(self):
        projects = next(f for f in self.box["folders"] if f["name"] == "Projects")
        inside = [i["id"] for i in self.box["items"] if i["folder"] == projects["id"]]
        self.control.change({"op": "delete", "id": projects["id"]})
        ids = {int(i) for i in self.client.sync(self.token)[0].get("ids").split(",")}
        self.assertEqual(ids, set(inside) | {projects["id"]})

    def test_new_folder_comes_before_items_that_use_it(self):
        ops = self.control.change({"op": "add_folder", "path": "/Inbox/Later"},
                                  {"op": "move", "id": self.msg["id"], "folder": "/Inbox/Later"})
        fid = ops["results"][0]["id"]
        self.control.change({"op": "rename", "id": fid, "name": "Later2"})
        answer = self.client.sync(self.token)
        names = [el.tag.split("}")[1] for el in answer]
        self.assertEqual(names, ["folder", "m"])
        self.assertEqual(answer[0].get("name"), "Later2")
        self.assertEqual(answer[1].get("l"), str(fid))

    def test_more_pages_through_the_changes(self):
        self.control.ok("POST", "/config", {"sync_page_size": 2})
        ids = [i["id"] for i in self.box["items"] if i["kind"] == "message"]
        self.control.change(*[{"op": "flags", "id": i, "flags": "f"} for i in ids])
        seen, token, pages = [], self.token, 0
        while True:
            answer = self.client.sync(token)
            pages += 1
            seen += [int(el.get("id")) for el in answer]
            token = answer.get("token")
            if answer.get("more") != "1":
                break
        self.assertEqual(sorted(seen), sorted(ids))
        self.assertEqual(pages, 2)
        self.assertEqual(token, self.control.mailbox()["token"])

    def test_token_the_mailbox_never_gave_must_resync(self):
        self.assertFault("mail.MUST_RESYNC", self.client.sync, "999999")
        self.assertFault("service.INVALID_REQUEST", self.client.sync, "abc")


class DelegateSyncTest(ServerTest):
    def test_other_mailbox_shows_only_granted_folders(self):
        bob = self.new_client()
        bob.auth("bob@example.test", "bob-secret")
        self.assertFault("service.PERM_DENIED", bob.call, '<SyncRequest xmlns="%s"/>' % MAIL,
                         account="alice@example.test")
        self.control.change({"op": "grant", "id": 10, "grants": [{"gt": "usr", "grantee": "bob@example.test",
                                                                  "perm": "r"}]})
        answer = bob.call('<SyncRequest xmlns="%s"/>' % MAIL, account="alice@example.test")
        self.assertEqual({int(f.get("id")) for f in answer.iter("{%s}folder" % MAIL)}, {11, 1, 10})
        cal = next(f for f in answer.iter("{%s}folder" % MAIL) if f.get("id") == "10")
        self.assertEqual(cal.get("perm"), "r")
        self.assertEqual(list(items_of(answer, "appt")), [10])
        self.assertEqual(items_of(answer, "m"), {})


if __name__ == "__main__":
    unittest.main()
