"""An account's own GAL: SyncGal from a token with deletions, the steered answers, GAL entries by id
in GetContacts, the member pages of GAL lists, and a generated GAL."""

import time
import unittest

from support import ACCOUNT, BASIC, MAIL, NS, USER, ServerTest

LIST = {"id": "dl1", "tooManyMembers": True, "members": ["m%03d@gal.test" % i for i in range(230)],
        "attrs": {"email": "team@gal.test", "objectClass": ["korvexDistributionList"], "fullName": "Team"}}


def ids(el):
    return [c.get("id") for c in el.findall("account:cn", NS)]


class GalBookTest(ServerTest):
    fixture = dict(BASIC, gal=[{"id": "g1", "attrs": {"email": "shared@example.test"}}])

    def setUp(self):
        super().setUp()
        self.client.auth()

    def book(self, **body):
        return self.control.ok("POST", "/gal", dict(body, account=USER))

    def sync(self, token=None, ids_only=True):
        attrs = ' idOnly="true"' if ids_only else ""
        if token is not None:
            attrs += ' token="%s"' % token
        return self.client.call('<SyncGalRequest xmlns="%s"%s/>' % (ACCOUNT, attrs))

    def test_a_book_replaces_the_servers_gal_for_its_account_only(self):
        self.book(entries=[{"id": "a1", "attrs": {"email": "ann@gal.test"}}])
        self.assertEqual(ids(self.sync()), ["a1"])
        bob = self.new_client()
        bob.auth("bob@example.test", "bob-secret")
        self.assertEqual(ids(bob.call('<SyncGalRequest xmlns="%s" idOnly="true"/>' % ACCOUNT)), ["g1"])

    def test_a_token_gives_the_changes_after_it_with_removed_and_foreign_ids_as_deleted(self):
        token = self.book(entries=[{"id": "a1", "attrs": {}}, {"id": "a2", "attrs": {}}])["token"]
        full = self.sync()
        self.assertEqual((full.get("token"), ids(full), full.findall("account:deleted", NS)), (str(token), ["a1", "a2"], []))
        self.book(entries=[{"id": "a3", "attrs": {"fullName": "Cy"}}], remove=["a1"], deleted=["gal:zed", "acct:123"])
        delta = self.sync(token, ids_only=False)
        self.assertEqual(ids(delta), ["a3"])
        self.assertEqual(delta.find("account:cn/account:a", NS).get("n"), "fullName")
        self.assertEqual([d.get("id") for d in delta.findall("account:deleted", NS)], ["a1", "gal:zed", "acct:123"])
        self.assertEqual(ids(self.sync()), ["a2", "a3"])
        self.assertFault("mail.MUST_RESYNC", self.sync, int(delta.get("token")) + 1)

    def test_the_next_answers_are_throttled_or_recommend_a_full_sync_on_request(self):
        self.book(entries=[{"id": "a1", "attrs": {}}])
        self.control.ok("POST", "/config", {"gal_account": USER, "gal_throttled_next": 2,
                                            "gal_full_sync_recommended_next": 1})
        for _ in range(2):
            el = self.sync()
            self.assertEqual((el.get("throttled"), el.get("token"), ids(el)), ("1", None, []))
        el = self.sync()
        self.assertEqual((el.get("throttled"), el.get("fullSyncRecommended"), ids(el)), (None, "1", ["a1"]))
        self.assertIsNone(self.sync().get("fullSyncRecommended"))

    def test_get_contacts_gives_gal_entries_by_id_with_every_value_of_an_attribute(self):
        self.book(entries=[LIST, {"id": "a1", "attrs": {"email": ["ann@gal.test", "ann.other@gal.test"]}}])
        el = self.client.call('<GetContactsRequest xmlns="%s" sync="1"><cn id="a1"/><cn id="dl1"/>'
                              '</GetContactsRequest>' % MAIL)
        cns = el.findall("mail:cn", NS)
        self.assertEqual([(c.get("id"), c.get("tooManyMembers")) for c in cns], [("a1", None), ("dl1", "1")])
        self.assertEqual([a.text for a in cns[0].findall("mail:a", NS)], ["ann@gal.test", "ann.other@gal.test"])
        # mailbox contacts are still answered as before
        el = self.client.call('<GetContactsRequest xmlns="%s"/>' % MAIL)
        self.assertEqual(len(el.findall("mail:cn", NS)), 1)

    def test_list_members_come_in_pages_and_can_say_more_forever_never_or_be_padded(self):
        def page(offset, name="team@gal.test", limit=100):
            el = self.client.call('<GetDistributionListMembersRequest xmlns="%s" limit="%d" offset="%d"><dl>%s</dl>'
                                  '</GetDistributionListMembersRequest>' % (ACCOUNT, limit, offset, name))
            return el.get("more"), [m.text for m in el.findall("account:dlm", NS)]
        self.book(entries=[LIST])
        pages = [page(o) for o in (0, 100, 200)]
        self.assertEqual([(more, len(members)) for more, members in pages], [("1", 100), ("1", 100), ("0", 30)])
        self.assertEqual(pages[2][1][-1], "m229@gal.test")
        self.book(entries=[dict(LIST, more_always=True, pad_members=True)])
        self.assertEqual(page(300), ("1", []))
        self.assertEqual(page(0, limit=1)[1], ["\n   m000@gal.test \n"])
        self.book(entries=[dict(LIST, no_more=True)])
        self.assertEqual(page(0)[0], None)
        self.book(entries=[{"id": "dl2", "endless": True, "attrs": {"email": "all@gal.test"}}])
        self.assertEqual(page(5000, "all@gal.test", 2), ("1", ["m005000@gal.test", "m005001@gal.test"]))

    def test_a_generated_gal_of_many_entries_answers_in_one_request(self):
        started = time.monotonic()
        self.assertEqual(self.book(generate=20000)["entries"], 20000)
        self.assertEqual(len(ids(self.sync())), 20000)
        el = self.client.call('<GetContactsRequest xmlns="%s" sync="1"><cn id="u019999"/></GetContactsRequest>' % MAIL)
        values = {a.get("n"): a.text for a in el.findall("mail:cn/mail:a", NS)}
        self.assertEqual(values["email"], "user019999@gal.test")
        self.assertLess(time.monotonic() - started, 30)


if __name__ == "__main__":
    unittest.main()
