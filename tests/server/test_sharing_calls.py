"""Account rights, DiscoverRights, distribution list members, share info and mountpoints."""

import unittest

from support import ACCOUNT, BASIC, MAIL, NS, PASSWORD, USER, ServerTest

BOB, CAROL = "bob@example.test", "carol@example.test"
FIXTURE = {
    "accounts": BASIC["accounts"] + [
        {"name": CAROL, "password": "carol-secret",
         "rights": [{"right": "sendAs", "gt": "usr", "grantee": USER}],
         "folders": [{"path": "/Shared", "view": "appointment",
                      "grants": [{"perm": "r", "gt": "usr", "grantee": USER}]}, {"path": "/Private"}]},
    ],
    "dls": [{"name": "team@example.test", "display": "Team", "members": ["m%d@example.test" % i for i in range(5)],
             "rights": [{"right": "sendAsDistList", "gt": "usr", "grantee": USER}]}],
}


def aces(el):
    return [(a.get("right"), a.get("gt"), a.get("d")) for a in el.findall("account:ace", NS)]


class SharingCallsTest(ServerTest):
    fixture = FIXTURE

    def setUp(self):
        super().setUp()
        self.client.auth()

    def test_rights_are_granted_listed_and_revoked_per_account(self):
        el = self.client.call('<GrantRightsRequest xmlns="%s"><ace right="sendOnBehalfOf" gt="usr" d="%s"/>'
                              '</GrantRightsRequest>' % (ACCOUNT, BOB))
        self.assertEqual(aces(el), [("sendOnBehalfOf", "usr", BOB)])
        bob_id = el.find("account:ace", NS).get("kvd")
        self.client.call('<GrantRightsRequest xmlns="%s"><ace right="sendOnBehalfOf" gt="usr" kvd="%s"/>'
                         '</GrantRightsRequest>' % (ACCOUNT, bob_id))  # twice holds it once
        self.assertEqual(aces(self.client.call('<GetRightsRequest xmlns="%s"/>' % ACCOUNT)),
                         [("sendOnBehalfOf", "usr", BOB)])
        bob = self.new_client()
        bob.auth(BOB, "bob-secret")
        self.assertEqual(aces(bob.call('<GetRightsRequest xmlns="%s"/>' % ACCOUNT)), [])
        el = self.client.call('<RevokeRightsRequest xmlns="%s"><ace right="sendOnBehalfOf" gt="usr" kvd="%s"/>'
                              '</RevokeRightsRequest>' % (ACCOUNT, bob_id))
        self.assertEqual(len(aces(el)), 1)
        self.assertEqual(aces(self.client.call('<GetRightsRequest xmlns="%s"/>' % ACCOUNT)), [])
        self.assertFault("account.NO_SUCH_ACCOUNT", self.client.call,
                         '<GrantRightsRequest xmlns="%s"><ace right="sendOnBehalfOf" gt="usr" d="nobody@x"/>'
                         '</GrantRightsRequest>' % ACCOUNT)
        self.assertFault("service.INVALID_REQUEST", self.client.call,
                         '<GrantRightsRequest xmlns="%s"><ace gt="usr" d="%s"/></GrantRightsRequest>' % (ACCOUNT, BOB))

    def test_discover_rights_lists_the_granting_accounts_and_lists(self):
        el = self.client.call('<DiscoverRightsRequest xmlns="%s"><right>sendAs</right><right>sendAsDistList</right>'
                              '</DiscoverRightsRequest>' % ACCOUNT)
        found = {t.get("right"): [e.get("addr") for e in t.findall("account:target/account:email", NS)]
                 for t in el.findall("account:targets", NS)}
        self.assertEqual(found, {"sendAs": [CAROL], "sendAsDistList": ["team@example.test"]})
        bob = self.new_client()
        bob.auth(BOB, "bob-secret")
        el = bob.call('<DiscoverRightsRequest xmlns="%s"><right>sendAs</right></DiscoverRightsRequest>' % ACCOUNT)
        self.assertEqual(el.findall("account:targets/account:target", NS), [])

    def test_distribution_list_members_come_in_pages(self):
        def page(limit, offset):
            el = self.client.call('<GetDistributionListMembersRequest xmlns="%s" limit="%d" offset="%d">'
                                  '<dl>team@example.test</dl></GetDistributionListMembersRequest>'
                                  % (ACCOUNT, limit, offset))
            return [m.text for m in el.findall("account:dlm", NS)], el.get("more"), el.get("total")
        self.assertEqual(page(2, 0), (["m0@example.test", "m1@example.test"], "1", "5"))
        self.assertEqual(page(2, 4), (["m4@example.test"], "0", "5"))
        self.assertEqual(page(0, 0)[0], ["m%d@example.test" % i for i in range(5)])
        self.assertEqual(page(3, 9), ([], "0", "5"))
        self.assertFault("account.NO_SUCH_DISTRIBUTION_LIST", self.client.call,
                         '<GetDistributionListMembersRequest xmlns="%s" limit="0" offset="0"><dl>x@y</dl>'
                         '</GetDistributionListMembersRequest>' % ACCOUNT)

    def test_share_info_comes_from_the_folder_grants(self):
        el = self.client.call('<GetShareInfoRequest xmlns="%s"/>' % ACCOUNT)
        shares = [(s.get("ownerEmail"), s.get("folderPath"), s.get("rights")) for s in el.findall("account:share", NS)]
        self.assertEqual(shares, [(CAROL, "/Shared", "r")])
        el = self.client.call('<GetShareInfoRequest xmlns="%s"><owner by="name">%s</owner></GetShareInfoRequest>'
                              % (ACCOUNT, BOB))
        self.assertEqual(el.findall("account:share", NS), [])

    def test_a_mountpoint_links_a_shared_folder_into_folder_one(self):
        carol = {f["path"]: f["id"] for f in self.control.mailbox(CAROL)["folders"]}
        el = self.client.call('<CreateMountpointRequest xmlns="%s"><link l="1" name="Carol cal" owner="%s" rid="%d" '
                              'view="appointment" color="0"/></CreateMountpointRequest>' % (MAIL, CAROL, carol["/Shared"]))
        link = el.find("mail:link", NS)
        self.assertEqual((link.get("l"), link.get("rid"), link.get("view")), ("1", str(carol["/Shared"]), "appointment"))
        mine = [f for f in self.control.mailbox()["folders"] if f["id"] == int(link.get("id"))][0]
        self.assertEqual((mine["parent"], mine["name"], mine["link"]["owner"]), (1, "Carol cal", CAROL))
        self.assertFault("mail.ALREADY_EXISTS", self.client.call,
                         '<CreateMountpointRequest xmlns="%s"><link l="1" name="Carol cal" owner="%s" rid="%d"/>'
                         '</CreateMountpointRequest>' % (MAIL, CAROL, carol["/Shared"]))
        self.assertFault("service.PERM_DENIED", self.client.call,
                         '<CreateMountpointRequest xmlns="%s"><link l="1" name="P" owner="%s" rid="%d"/>'
                         '</CreateMountpointRequest>' % (MAIL, CAROL, carol["/Private"]))
        self.assertFault("account.NO_SUCH_ACCOUNT", self.client.call,
                         '<CreateMountpointRequest xmlns="%s"><link l="1" name="N" owner="x@y" rid="2"/>'
                         '</CreateMountpointRequest>' % MAIL)
        # Sync answers list the mountpoint as a link with its owner, initial and delta alike.
        listed = [l for l in self.client.sync().iter("{%s}link" % MAIL) if l.get("id") == link.get("id")]
        self.assertEqual([(l.get("owner"), l.get("view"), l.get("l")) for l in listed], [(CAROL, "appointment", "1")])
        token = self.client.sync().get("token")
        self.control.change({"op": "rename", "id": int(link.get("id")), "name": "Carol's calendar"})
        delta = self.client.sync(token=token)
        self.assertEqual([(l.get("name"), l.get("owner")) for l in delta.iter("{%s}link" % MAIL)],
                         [("Carol's calendar", CAROL)])
        self.assertEqual(list(delta.iter("{%s}folder" % MAIL)), [])


if __name__ == "__main__":
    unittest.main()
