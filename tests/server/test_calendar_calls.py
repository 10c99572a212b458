"""SetAppointmentRequest/SetTaskRequest stored as invites and read back with GetAppointment/GetTask."""

import unittest

from support import MAIL, NS, ServerTest

ZONE = ('<tz id="Europe/Berlin" stdoff="60" dayoff="120"><standard week="-1" wkday="1" mon="10" hour="3" '
        'min="0" sec="0"/><daylight week="-1" wkday="1" mon="3" hour="2" min="0" sec="0"/></tz>')


def inv(name, s=None, e=None, except_id=None, method=True, extra=""):
    dates = "".join('<%s d="%s" tz="Europe/Berlin"/>' % (n, d) for n, d in (("s", s), ("e", e), ("exceptId", except_id))
                    if d)
    return ('<m>%s<inv%s fb="B" transp="O" allDay="0" name="%s" loc="" seq="0" uid="u-1" class="PUB">%s'
            '<or a="alice@example.test" name="Alice"/><at a="bob@example.test" role="REQ" ptst="NE" rsvp="1"/>%s'
            '</inv><su>%s</su><mp ct="multipart/alternative"><mp ct="text/plain"><content>plain</content></mp>'
            '<mp ct="text/html"><content>&lt;b&gt;html&lt;/b&gt;</content></mp></mp></m>'
            % (ZONE, ' method="REQUEST"' if method else "", name, dates, extra, name))


SERIES = ('<recur><add><rule freq="WEE"><interval ival="1"/><byday><wkday day="MO"/></byday><count num="5"/>'
          '</rule></add></recur>')


class CalendarCallsTest(ServerTest):
    def setUp(self):
        super().setUp()
        self.client.auth()

    def set_appt(self, body, name="SetAppointmentRequest", attrs=' l="10"'):
        return self.client.call('<%s xmlns="%s"%s>%s</%s>' % (name, MAIL, attrs, body, name))

    def stored(self, item_id):
        return [i for i in self.control.mailbox()["items"] if i["id"] == item_id][0]

    def test_a_series_with_an_exception_and_a_cancellation_is_stored_and_read_back(self):
        body = ('<default ptst="AC">%s</default>' % inv("Weekly", "20240304T100000", "20240304T110000", extra=SERIES)
                + '<except ptst="AC">%s</except>' % inv("Moved", "20240311T120000", "20240311T130000",
                                                         "20240311T100000")
                + '<cancel>%s</cancel>' % inv("Weekly", "20240318T100000", None, "20240318T100000", method=False))
        el = self.set_appt(body, attrs=' l="10" tn="Work" nextAlarm="1709539200000"')
        item_id = int(el.get("apptId"))
        self.assertEqual(item_id, int(el.get("calItemId")))
        item = self.stored(item_id)
        self.assertEqual((item["kind"], item["folder"], item["subject"], item["tags"]),
                         ("appointment", 10, "Weekly", ["Work"]))
        kinds = [i["kind"] for i in item["invites"]]
        self.assertEqual(kinds, ["default", "except", "cancel"])
        cancel = item["invites"][2]["comp"]
        self.assertNotIn("method", cancel)
        self.assertEqual((cancel["s"]["d"], cancel["exceptId"]["d"]), ("20240318T100000", "20240318T100000"))
        self.assertNotIn("e", cancel)

        got = self.client.call('<GetAppointmentRequest xmlns="%s" id="%d" sync="1"/>' % (MAIL, item_id))
        invs = got.findall("mail:appt/mail:inv", NS)
        self.assertEqual(len(invs), 3)
        comp = invs[0].find("mail:comp", NS)
        self.assertEqual((comp.get("name"), comp.get("ptst")), ("Weekly", "AC"))
        self.assertEqual(comp.find("mail:s", NS).attrib, {"d": "20240304T100000", "tz": "Europe/Berlin"})
        self.assertEqual(comp.find("mail:e", NS).get("d"), "20240304T110000")
        self.assertEqual([a.get("a") for a in comp.findall("mail:at", NS)], ["bob@example.test"])
        self.assertEqual(comp.find("mail:recur/mail:add/mail:rule/mail:count", NS).get("num"), "5")
        self.assertEqual((comp.findtext("mail:desc", None, NS), comp.findtext("mail:descHtml", None, NS)),
                         ("plain", "<b>html</b>"))
        self.assertEqual(invs[0].find("mail:tz", NS).get("id"), "Europe/Berlin")
        self.assertEqual(invs[1].find("mail:comp/mail:exceptId", NS).get("d"), "20240311T100000")

        # The same uid again replaces the invites of the same item.
        el = self.set_appt('<default ptst="AC">%s</default>' % inv("Renamed", "20240304T100000", "20240304T110000"))
        self.assertEqual(int(el.get("apptId")), item_id)
        self.assertEqual([i["kind"] for i in self.stored(item_id)["invites"]], ["default"])

    def test_a_task_answers_its_calendar_item_id_only(self):
        task = ('<default ptst="NE"><m><inv method="REQUEST" fb="B" transp="O" allDay="0" name="Report" loc="" '
                'seq="0" percentComplete="50" priority="5" uid="t-1" status="INPR"><s d="20240301"/>'
                '<xprop name="X-KORVEX-TASK-TOTAL-WORK" value="60"/></inv></m></default>')
        el = self.set_appt(task, "SetTaskRequest", "")
        self.assertEqual(el.tag, "{%s}SetTaskResponse" % MAIL)
        self.assertIsNone(el.get("apptId"))
        item = self.stored(int(el.get("calItemId")))
        self.assertEqual((item["kind"], item["folder"]), ("task", 15))
        got = self.client.call('<GetTaskRequest xmlns="%s" id="%s"/>' % (MAIL, el.get("calItemId")))
        comp = got.find("mail:task/mail:inv/mail:comp", NS)
        self.assertEqual((comp.get("percentComplete"), comp.find("mail:xprop", NS).get("value")), ("50", "60"))

    def test_malformed_calls_fault(self):
        cases = [
            ("no default", ""),
            ("no inv", "<default><m/></default>"),
            ("a date without d", '<default><m><inv name="x" seq="0"><s/></inv></m></default>'),
            ("an exception without exceptId", '<default>%s</default><except>%s</except>'
             % (inv("a", "20240304T100000"), inv("b", "20240305T100000"))),
            ("a cancellation with a method", '<default>%s</default><cancel>%s</cancel>'
             % (inv("a", "20240304T100000"), inv("b", "20240305T100000", None, "20240305T100000"))),
        ]
        for name, body in cases:
            with self.subTest(name):
                self.assertFault("service.INVALID_REQUEST", self.set_appt, body)
        self.assertFault("mail.NO_SUCH_UPLOAD", self.set_appt,
                         '<default><m><inv name="x" seq="0"/><attach aid="nope"/></m></default>')
        self.assertFault("mail.NO_SUCH_FOLDER", self.set_appt, '<default>%s</default>' % inv("a"), attrs=' l="999"')


class CalendarAnswersTest(ServerTest):
    """GetAppointment/GetTask answers of the calendar samples, and the invites' MIME texts."""

    def setUp(self):
        super().setUp()
        self.client.auth()
        made = self.control.change({"op": "add_calendar_samples"})["results"][0]["items"]
        self.ids = {m["uid"]: m["id"] for m in made}

    def get(self, uid, task=False):
        name = "GetTaskRequest" if task else "GetAppointmentRequest"
        got = self.client.call('<%s xmlns="%s" id="%d" sync="1"/>' % (name, MAIL, self.ids[uid]))
        return got.find("mail:task" if task else "mail:appt", NS)

    def rule(self, uid):
        return self.get(uid).find("mail:inv/mail:comp/mail:recur/mail:add/mail:rule", NS)

    def test_each_frequency_has_its_rule_parts(self):
        weekly = self.rule("cal-weekly-pairs")
        self.assertEqual((weekly.get("freq"), weekly.find("mail:interval", NS).get("ival")), ("WEE", "2"))
        self.assertEqual([d.get("day") for d in weekly.findall("mail:byday/mail:wkday", NS)], ["TU", "TH"])
        monthly = self.rule("cal-month-end")
        self.assertEqual(monthly.find("mail:bymonthday", NS).get("modaylist"), "31")
        yearly = self.rule("cal-second-monday-may")
        day = yearly.find("mail:byday/mail:wkday", NS)
        self.assertEqual((day.get("ordwk"), day.get("day"), yearly.find("mail:bymonth", NS).get("molist")),
                         ("2", "MO", "5"))
        self.assertEqual(self.rule("cal-every-third-day").find("mail:interval", NS).get("ival"), "3")
        counted = self.rule("cal-ten-times")
        self.assertEqual((counted.find("mail:count", NS).get("num"), counted.find("mail:until", NS).get("d")),
                         ("10", "20241231T235900"))

    def test_the_item_carries_zones_dates_people_reminder_and_duration(self):
        appt = self.get("cal-weekly-pairs")
        self.assertEqual((appt.get("uid"), appt.get("nextAlarm"), appt.get("orphan")),
                         ("cal-weekly-pairs", "1704203100000", None))
        inv = appt.find("mail:inv", NS)
        self.assertEqual((inv.get("id"), inv.get("seq"), inv.get("recurId")), (str(self.ids["cal-weekly-pairs"] + 1), "0", None))
        tz = inv.find("mail:tz", NS)
        self.assertEqual((tz.get("id"), tz.get("stdoff"), tz.get("dayoff")), ("America/New_York", "-300", "-240"))
        self.assertEqual(tz.find("mail:standard", NS).get("mon"), "11")
        self.assertEqual(tz.find("mail:daylight", NS).get("week"), "2")
        comp = inv.find("mail:comp", NS)
        self.assertEqual((comp.get("name"), comp.get("loc"), comp.get("isOrg")), ("Weekly pairs", "Room 2", "1"))
        self.assertEqual(comp.find("mail:s", NS).attrib, {"d": "20240102T090000", "tz": "America/New_York"})
        self.assertEqual(comp.find("mail:or", NS).get("url"), "owner@korvex.test")
        self.assertEqual([(a.get("url"), a.get("d"), a.get("ptst")) for a in comp.findall("mail:at", NS)],
                         [("ben@korvex.test", "Ben", "NE"), ("cara@korvex.test", "Cara", "AC")])
        rel = comp.find("mail:alarm/mail:trigger/mail:rel", NS)
        self.assertEqual((rel.get("neg"), rel.get("m")), ("1", "15"))
        self.assertEqual(comp.findtext("mail:alarm/mail:desc", None, NS), "Pairs soon")
        self.assertEqual(comp.findtext("mail:desc", None, NS), "Pairing, every other week.")
        dur = self.get("cal-every-third-day").find("mail:inv/mail:comp/mail:dur", NS)
        self.assertEqual((dur.get("d"), dur.get("h")), ("2", "3"))
        self.assertEqual(self.get("cal-every-third-day").find("mail:inv/mail:comp", NS).get("noBlob"), "1")

    def test_exceptions_cancellations_exclusions_and_replies(self):
        appt = self.get("cal-series-with-exceptions")
        invs = appt.findall("mail:inv", NS)
        self.assertEqual([(i.get("recurId"), i.get("seq"), i.find("mail:comp", NS).get("ex")) for i in invs],
                         [(None, "2", None), ("20240112T100000", "5", "1"), ("20240202T100000", "3", "1")])
        self.assertEqual(invs[2].find("mail:comp", NS).get("status"), "CANC")
        recur = invs[0].find("mail:comp/mail:recur", NS)
        dates = recur.find("mail:exclude/mail:dates", NS)
        self.assertEqual((dates.get("tz"), [d.get("d") for d in dates.findall("mail:dtval/mail:dt", NS)]),
                         ("America/New_York", ["20240119T100000", "20240126T100000"]))
        self.assertEqual(recur.find("mail:cancel", NS).get("recurId"), "20240202T100000")
        replies = appt.findall("mail:replies/mail:reply", NS)
        self.assertEqual([(r.get("at"), r.get("ptst"), r.get("recurId")) for r in replies],
                         [("ben@korvex.test", "AC", None), ("cara@korvex.test", "DE", "20240112T100000"),
                          ("cara@korvex.test", "TE", "20240209T100000")])
        self.assertEqual(replies[2].get("ridZ"), "20240209T150000Z")
        orphan = self.get("cal-orphan-instances")
        self.assertEqual(orphan.get("orphan"), "1")
        self.assertEqual([i.get("recurId") for i in orphan.findall("mail:inv", NS)],
                         ["20240303T090000", "20240310T090000"])

    def test_a_task_has_its_properties_and_an_absolute_reminder(self):
        task = self.get("cal-task-report", task=True)
        comp = task.find("mail:inv/mail:comp", NS)
        self.assertEqual((comp.get("status"), comp.get("percentComplete"), comp.get("priority")), ("INPR", "40", "1"))
        self.assertEqual(comp.find("mail:e", NS).get("d"), "20240315")
        self.assertEqual(comp.find("mail:alarm/mail:trigger/mail:abs", NS).get("d"), "20240314T080000Z")
        self.assertEqual([p.get("name") for p in comp.findall("mail:xprop", NS)][:2],
                         ["X-KORVEX-TASK-TOTAL-WORK", "X-KORVEX-TASK-ACTUAL-WORK"])

    def test_an_invites_mime_text_is_downloaded_by_item_and_invite_id(self):
        appt_id = self.ids["cal-series-with-exceptions"]
        status, headers, body = self.client.get("/service/user/~/?fmt=sync&id=%d-%d" % (appt_id, appt_id + 2))
        self.assertEqual(status, 200)
        text = body.decode("utf-8")
        self.assertIn("Subject: Friday review (moved)", text)
        self.assertIn("RECURRENCE-ID:20240112T100000", text)
        self.assertIn("text/calendar", text)
        for bad in ("%d-%d" % (appt_id, appt_id + 9), "%d-%d" % (appt_id, appt_id), "999999-1000000"):
            with self.subTest(bad):
                self.assertEqual(self.client.get("/service/user/~/?fmt=sync&id=" + bad)[0], 404)

    def test_an_invite_of_a_given_size_is_padded_to_it(self):
        made = self.control.change({"op": "add_appointment", "subject": "Big", "start": "20240105T100000",
                                    "mime_size": 3000000})["results"][0]
        status, _, body = self.client.get("/service/user/~/?fmt=sync&id=%d-%d" % (made["id"], made["id"] + 1))
        self.assertEqual((status, len(body)), (200, 3000000))
        self.assertTrue(body.endswith(b"--=_kvx_invite--\r\n"))


if __name__ == "__main__":
    unittest.main()
