"""Waitsets held open until a change, their time-out and admin forms; GAL sync."""

import threading
import time
import unittest

from support import ACCOUNT, BASIC, MAIL, NS, USER, ServerTest

ADMIN = "urn:korvexAdmin"
ANS = dict(NS, admin=ADMIN)


def wait_xml(set_id, ops="", block="1", ns=MAIL, prefix=""):
    return ('<%sWaitSetRequest xmlns="%s" waitSet="%s" seq="0" block="%s" defTypes="all">%s</%sWaitSetRequest>'
            % (prefix, ns, set_id, block, ops, prefix))


class WaitSetTest(ServerTest):
    fixture = {"accounts": BASIC["accounts"] + [{"name": "admin@example.test", "password": "admin-secret",
                                                 "admin": True}],
               "gal": [{"id": "g1", "attrs": {"fullName": "Ann Other", "email": "ann@example.test"}},
                       {"id": "g2", "attrs": {"fullName": "Ben Second", "email": "ben@example.test"}}]}

    def setUp(self):
        super().setUp()
        self.client.auth()
        box = self.control.mailbox()
        self.account_id, self.token = box["id"], box["token"]

    def create(self, client=None):
        el = (client or self.client).call('<CreateWaitSetRequest xmlns="%s" defTypes="all"/>' % MAIL)
        self.assertEqual(el.tag, "{%s}CreateWaitSetResponse" % MAIL)
        return el.get("waitSet")

    def add_op(self, token=None):
        return '<add><a id="%s" types="all" token="%s"/></add>' % (self.account_id, token or self.token)

    def wait_until_held(self, count=1):
        for _ in range(200):
            if self.control.ok("GET", "/waitsets")["waiting"] == count:
                return
            time.sleep(0.02)
        self.fail("the WaitSetRequest was not held open")

    def test_a_change_ends_the_held_request_with_the_account(self):
        set_id = self.create()
        result = {}
        waiter = threading.Thread(target=lambda: result.update(el=self.client.call(wait_xml(set_id, self.add_op()))))
        waiter.start()
        self.wait_until_held()
        self.assertTrue(waiter.is_alive())
        self.control.change({"op": "flags", "id": 257, "flags": "f"})
        waiter.join(10)
        self.assertFalse(waiter.is_alive())
        listed = result["el"].findall("mail:a", NS)
        self.assertEqual([a.get("id") for a in listed], [self.account_id])
        self.assertGreater(int(listed[0].get("token")), int(self.token))
        # the set now holds the new token: an unblocked wait lists nothing
        self.assertEqual(self.client.call(wait_xml(set_id, block="0")).findall("mail:a", NS), [])

    def test_an_old_token_answers_at_once_and_a_time_out_answers_empty(self):
        set_id = self.create()
        self.control.change({"op": "flags", "id": 257, "flags": "f"})
        el = self.client.call(wait_xml(set_id, self.add_op()))
        self.assertEqual([a.get("id") for a in el.findall("mail:a", NS)], [self.account_id])
        self.control.ok("POST", "/waitsets", {"timeout_ms": 200})
        el = self.client.call(wait_xml(set_id))
        self.assertEqual(el.findall("mail:a", NS), [])
        self.assertEqual(el.get("seq"), "2")

    def test_removed_accounts_are_no_longer_watched_and_destroy_ends_the_set(self):
        set_id = self.create()
        self.control.ok("POST", "/waitsets", {"timeout_ms": 200})
        self.client.call(wait_xml(set_id, self.add_op(), block="0"))
        self.control.change({"op": "flags", "id": 257, "flags": "f"})
        el = self.client.call(wait_xml(set_id, '<remove><a id="%s" types="all"/></remove>' % self.account_id))
        self.assertEqual(el.findall("mail:a", NS), [])
        self.client.call('<DestroyWaitSetRequest xmlns="%s" waitSet="%s"/>' % (MAIL, set_id))
        self.assertFault("mail.NO_SUCH_WAITSET", self.client.call, wait_xml(set_id))

    def steer(self, **body):
        return self.control.ok("POST", "/waitsets", dict(body, account=USER))

    def test_steered_answers_and_the_growing_seq(self):
        self.control.ok("POST", "/config", {"waitset_timeout_ms": 150})
        set_id = self.create()
        first = self.client.call(wait_xml(set_id, self.add_op()))
        cases = [
            ({"cancel_next": 1}, {"canceled": "1", "seq": True}, []),
            ({"omit_seq_next": 1}, {"canceled": None, "seq": False}, []),
            ({"error": "WRONG_HOST_FOR_ACCOUNT"}, {"canceled": None, "seq": True}, [("WRONG_HOST_FOR_ACCOUNT")]),
            ({}, {"canceled": None, "seq": True}, []),
        ]
        last = int(first.get("seq"))
        for body, attrs, errors in cases:
            with self.subTest(body=body):
                if body:
                    self.steer(**body)
                el = self.client.call(wait_xml(set_id))
                self.assertEqual(el.get("canceled"), attrs["canceled"])
                self.assertEqual(el.get("seq") is not None, attrs["seq"])
                if attrs["seq"]:
                    self.assertGreater(int(el.get("seq")), last)
                    last = int(el.get("seq"))
                self.assertEqual([(e.get("id"), e.get("t")) for e in el.findall("mail:error", NS)],
                                 [(self.account_id, t) for t in errors])
        self.assertEqual(self.control.ok("GET", "/waitsets")["timeout_ms"], 150)

    def test_a_steered_answer_ends_a_held_request_and_a_deleted_mailbox_leaves_the_set(self):
        self.control.ok("POST", "/config", {"waitset_timeout_ms": 20000})
        set_id = self.create()
        self.client.call(wait_xml(set_id, self.add_op(), block="0"))
        result = {}
        waiter = threading.Thread(target=lambda: result.update(el=self.client.call(wait_xml(set_id))))
        waiter.start()
        self.wait_until_held()
        self.steer(error="MAILBOX_DELETED")
        waiter.join(10)
        self.assertFalse(waiter.is_alive())
        self.assertEqual([e.get("t") for e in result["el"].findall("mail:error", NS)], ["MAILBOX_DELETED"])
        self.assertEqual(self.control.ok("GET", "/waitsets")["accounts"][set_id], [])

    def test_a_dropped_set_faults_no_such_waitset_also_while_held(self):
        self.control.ok("POST", "/config", {"waitset_timeout_ms": 20000})
        set_id = self.create()
        self.client.call(wait_xml(set_id, self.add_op(), block="0"))
        result = {}

        def wait():
            try:
                self.client.call(wait_xml(set_id))
            except Exception as e:  # the fault as the client raises it
                result["error"] = e
        waiter = threading.Thread(target=wait)
        waiter.start()
        self.wait_until_held()
        self.assertEqual(self.steer(drop=True)["dropped"], [set_id])
        waiter.join(10)
        self.assertFalse(waiter.is_alive())
        self.assertEqual(getattr(result.get("error"), "code", None), "admin.NO_SUCH_WAITSET")
        self.assertFault("admin.NO_SUCH_WAITSET", self.client.call, wait_xml(set_id))

    def test_steering_needs_a_known_account_and_an_error_type(self):
        for body in ({"account": "nobody@example.test", "cancel_next": 1}, {"account": USER, "error": ""}):
            with self.subTest(body=body):
                self.assertNotEqual(self.control.request("POST", "/waitsets", body)[0], 200)

    def test_refusals(self):
        set_id = self.create()
        bob = self.control.mailbox("bob@example.test")["id"]
        cases = [
            (wait_xml("ws-999"), None, "mail.NO_SUCH_WAITSET"),
            (wait_xml(set_id, '<add><a id="%s"/></add>' % bob), None, "service.PERM_DENIED"),
            (wait_xml(set_id, '<add><a id="nobody"/></add>'), None, "account.NO_SUCH_ACCOUNT"),
            ('<AdminCreateWaitSetRequest xmlns="%s" defTypes="all"/>' % ADMIN, None, "service.PERM_DENIED"),
            ('<AdminCreateWaitSetRequest xmlns="%s" defTypes="all"/>' % ADMIN, "/service/admin/soap/",
             "service.PERM_DENIED"),
        ]
        for xml, path, code in cases:
            with self.subTest(xml=xml):
                self.assertFault(code, self.client.call, xml, path=path)

    def test_the_admin_forms_watch_any_account_on_the_admin_path(self):
        admin = self.new_client()
        el = admin.call('<AuthRequest xmlns="%s"><name>admin@example.test</name><password>admin-secret</password>'
                        '</AuthRequest>' % ADMIN, path="/service/admin/soap/AuthRequest")
        admin.token = el.findtext("admin:authToken", None, ANS)
        path = "/service/admin/soap/"
        el = admin.call('<AdminCreateWaitSetRequest xmlns="%s" defTypes="all"/>' % ADMIN, path=path)
        set_id = el.get("waitSet")
        self.control.change({"op": "flags", "id": 257, "flags": "f"})
        el = admin.call(wait_xml(set_id, self.add_op(), ns=ADMIN, prefix="Admin"), path=path)
        self.assertEqual(el.tag, "{%s}AdminWaitSetResponse" % ADMIN)
        self.assertEqual([a.get("id") for a in el.findall("admin:a", ANS)], [self.account_id])
        admin.call('<AdminDestroyWaitSetRequest xmlns="%s" waitSet="%s"/>' % (ADMIN, set_id), path=path)
        # a user's set is not the admin's
        self.assertFault("mail.NO_SUCH_WAITSET", self.client.call, wait_xml(set_id))

    def test_gal_sync_gives_a_token_and_the_entries_after_it(self):
        el = self.client.call('<SyncGalRequest xmlns="%s" idOnly="true"/>' % ACCOUNT)
        self.assertEqual(el.get("token"), "2")
        self.assertEqual([(c.get("id"), c.findall("account:a", NS)) for c in el.findall("account:cn", NS)],
                         [("g1", []), ("g2", [])])
        self.control.ok("POST", "/seed", {"gal": [{"id": "g3", "attrs": {"fullName": "Cy"}}]})
        el = self.client.call('<SyncGalRequest xmlns="%s" token="2"/>' % ACCOUNT)
        self.assertEqual([c.get("id") for c in el.findall("account:cn", NS)], ["g3"])
        self.assertEqual(el.find("account:cn/account:a", NS).text, "Cy")
        self.assertFault("mail.MUST_RESYNC", self.client.call, '<SyncGalRequest xmlns="%s" token="9"/>' % ACCOUNT)


if __name__ == "__main__":
    unittest.main()
