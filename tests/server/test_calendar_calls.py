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


if __name__ == "__main__":
    unittest.main()
