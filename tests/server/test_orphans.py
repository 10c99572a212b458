"""Orphan appointments (made only of instances) in sync answers and GetAppointment, and the server
version that tells a client whether orphans are marked."""

import unittest

from support import ACCOUNT, MAIL, NS, USER, ServerTest


def instance(day, subject="Standup"):
    return {"seq": 1, "recurId": "202403%02dT090000Z" % day,
            "comp": {"name": subject, "noBlob": "1", "s": {"d": "202403%02dT090000Z" % day},
                     "e": {"d": "202403%02dT093000Z" % day}}}


class OrphanTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()

    def add_orphan(self, days, uid="orphan-1@example.test"):
        result = self.control.change({"op": "add_appointment", "uid": uid, "orphan": True,
                                      "invites": [instance(d) for d in days]})
        return result["results"][0]["id"], result["token"]

    def stored(self, item_id):
        return [i for i in self.control.mailbox()["items"] if i["id"] == item_id][0]

    def test_an_orphan_is_stored_as_instances_and_marked_in_the_delta_and_in_get_appointment(self):
        token = self.control.mailbox()["token"]
        item_id, _ = self.add_orphan([3, 10])
        item = self.stored(item_id)
        self.assertTrue(item["orphan"])
        self.assertEqual([i["kind"] for i in item["invites"]], ["except", "except"])
        delta = self.client.sync(token=token)
        appts = [el for el in delta if el.tag == "{%s}appt" % MAIL]
        self.assertEqual(len(appts), 1)
        self.assertEqual((appts[0].get("id"), appts[0].get("orphan"), appts[0].get("uid")),
                         (str(item_id), "1", "orphan-1@example.test"))
        self.assertIsNotNone(appts[0].get("md"))
        self.assertIsNotNone(appts[0].get("ms"))
        got = self.client.call('<GetAppointmentRequest xmlns="%s" id="%d" sync="1"/>' % (MAIL, item_id))
        appt = got.find("mail:appt", NS)
        self.assertEqual(appt.get("orphan"), "1")
        self.assertEqual(len(appt.findall("mail:inv", NS)), 2)

    def test_a_series_is_not_marked_and_an_edit_turns_an_orphan_into_one(self):
        item_id, token = self.add_orphan([3])
        result = self.control.change({"op": "edit_calendar", "id": item_id,
                                      "invites": [dict(instance(3, "Series"), recurId=None)]})
        self.assertGreater(result["results"][0]["ms"], 0)
        item = self.stored(item_id)
        self.assertFalse(item["orphan"])
        self.assertEqual(item["subject"], "Series")
        appts = [el for el in self.client.sync(token=token) if el.tag == "{%s}appt" % MAIL]
        self.assertEqual([a.get("orphan") for a in appts], [None])

    def test_edit_calendar_refuses_an_item_that_is_no_calendar_item(self):
        message = [i for i in self.control.mailbox()["items"] if i["kind"] == "message"][0]["id"]
        status, result = self.control.request("POST", "/change", {"account": USER, "ops": [
            {"op": "edit_calendar", "id": message, "invites": []}]})
        self.assertEqual(status, 400)

    def test_the_reported_version_says_whether_orphans_are_marked_and_the_control_switches_it(self):
        def version():
            el = self.client.call('<GetInfoRequest xmlns="%s" sections="props"/>' % ACCOUNT)
            return el.find("account:version", NS).text
        self.assertTrue(version().startswith("8."))
        self.control.ok("POST", "/account", {"account": USER, "version": "7.1.1"})
        self.assertEqual(version(), "7.1.1")
        self.control.ok("POST", "/account", {"account": USER, "version": None})
        self.assertTrue(version().startswith("8."))


if __name__ == "__main__":
    unittest.main()
