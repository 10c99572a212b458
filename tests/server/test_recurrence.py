"""The recurrence reference: the client's pattern blob as read and listed here, the server's series
as RFC 5545 expands them, the zone table, the generators and the checks that compare them."""

import os
import re
import unittest
from datetime import date, datetime, timedelta, timezone

from support import ServerTest, USER

from korvex_server import olpattern as olp
from korvex_server import recurrence as rec
from korvex_server.handlers.calendar import normalize_item

CLDR = "/usr/share/unicode/cldr/common"


def pattern(**fields):
    """An appointment pattern (olpattern's dict) starting at 09:00 for an hour, without end."""
    p = {"calendar": 0, "sliding": 0, "mask": 0, "n": 0, "day": 0, "first_dow": 0, "deleted": [], "modified": [],
         "exceptions": [], "end_type": olp.END_NEVER, "count": 10, "end_date": olp.NO_END_DATE,
         "start_offset": 540, "end_offset": 600}
    p.update(fields)
    p["start_date"] = olp.minutes_of(fields["start_date"])
    p["first_datetime"] = olp.expected_first_datetime(p)
    return p


def days(p, last=date(2030, 1, 1)):
    return olp.pattern_days(olp.decode(olp.encode(p)), last)


def series(**recur):
    start = recur.pop("start", "20240131T090000")
    tz = recur.pop("tz", "Europe/Berlin")
    extra = recur.pop("invites", [])
    end = datetime.strptime(start, "%Y%m%dT%H%M%S") + timedelta(hours=1)
    spec = {"subject": "s", "start": start, "end": end.strftime("%Y%m%dT%H%M%S"), "tz": tz, "recur": recur}
    return normalize_item("appointment", {"invites": [spec] + extra} if extra else spec)


def starts(invites, count=None):
    occurrences = rec.expand(invites)[0]
    return [s.strftime("%Y%m%dT%H%MZ") for s, _ in occurrences[:count]]


class ClientPatternTest(unittest.TestCase):
    def test_a_written_blob_reads_back_with_its_fields(self):
        p = pattern(frequency=olp.WEEKLY, type=olp.P_WEEK, period=2, mask=0b0100010, first_dow=1,
                    start_date=date(2024, 1, 1), deleted=[olp.minutes_of(date(2024, 1, 15))])
        read = olp.decode(olp.encode(p))
        for key in ("frequency", "type", "period", "mask", "first_dow", "deleted", "start_date", "end_date",
                    "start_offset", "end_offset", "first_datetime"):
            self.assertEqual(read[key], p[key], key)

    def test_the_clients_reading_of_patterns(self):
        cases = [
            ("the 31st falls on shorter months' last day",
             pattern(frequency=olp.MONTHLY, type=olp.P_MONTH, period=1, day=31, start_date=date(2024, 1, 31)),
             [date(2024, 1, 31), date(2024, 2, 29), date(2024, 3, 31), date(2024, 4, 30)]),
            ("29 February is 28 February in common years",
             pattern(frequency=olp.YEARLY, type=olp.P_MONTH, period=12, day=29, start_date=date(2024, 2, 29)),
             [date(2024, 2, 29), date(2025, 2, 28), date(2026, 2, 28)]),
            ("the second weekday is the second matching day",
             pattern(frequency=olp.MONTHLY, type=olp.P_MONTH_NTH, period=1, mask=62, n=2, start_date=date(2024, 1, 2)),
             [date(2024, 1, 2), date(2024, 2, 2), date(2024, 3, 4)]),
            ("the last weekend day",
             pattern(frequency=olp.MONTHLY, type=olp.P_MONTH_NTH, period=1, mask=65, n=5, start_date=date(2024, 3, 31)),
             [date(2024, 3, 31), date(2024, 4, 28), date(2024, 5, 26)]),
            ("weeks from Sunday: the Sunday belongs to the next Monday's week",
             pattern(frequency=olp.WEEKLY, type=olp.P_WEEK, period=2, mask=0b11, first_dow=0,
                     start_date=date(2024, 1, 7)),
             [date(2024, 1, 7), date(2024, 1, 8), date(2024, 1, 21), date(2024, 1, 22)]),
            ("weeks from Monday: the Sunday ends the week",
             pattern(frequency=olp.WEEKLY, type=olp.P_WEEK, period=2, mask=0b11, first_dow=1,
                     start_date=date(2024, 1, 7)),
             [date(2024, 1, 7), date(2024, 1, 15), date(2024, 1, 21), date(2024, 1, 29)]),
            ("every third day, five times",
             pattern(frequency=olp.DAILY, type=olp.P_DAY, period=3 * 1440, start_date=date(2024, 2, 27),
                     end_type=olp.END_AFTER_COUNT, count=5, end_date=olp.minutes_of(date(2024, 3, 10))),
             [date(2024, 2, 27), date(2024, 3, 1), date(2024, 3, 4), date(2024, 3, 7), date(2024, 3, 10)]),
        ]
        for name, p, want in cases:
            with self.subTest(name):
                self.assertEqual(days(p)[:len(want)], want)

    def test_a_pattern_whose_own_dates_disagree_is_reported(self):
        p = pattern(frequency=olp.DAILY, type=olp.P_DAY, period=1440, start_date=date(2024, 1, 1),
                    end_type=olp.END_AFTER_COUNT, count=3, end_date=olp.minutes_of(date(2024, 1, 4)))
        _, faults = olp.local_occurrences(p, date(2025, 1, 1))
        self.assertEqual(faults, ["the end date 2024-01-04 is not the 3-th occurrence 2024-01-03"])
        p["start_date"] -= 1440 * 2
        p["first_datetime"] = 5
        _, faults = olp.local_occurrences(olp.decode(olp.encode(p)), date(2025, 1, 1))
        self.assertTrue(any("first date-time 5" in f for f in faults), faults)

    def test_blobs_the_format_does_not_allow_are_refused(self):
        good = olp.encode(pattern(frequency=olp.DAILY, type=olp.P_DAY, period=1440, start_date=date(2024, 1, 1)))
        for name, blob in (("cut", good[:30]), ("versions", b"\x05" + good[1:]), ("trailing bytes", good + b"\0"),
                           ("pattern type", good[:6] + b"\x09\x00" + good[8:])):
            with self.subTest(name):
                with self.assertRaises(olp.PatternError):
                    olp.decode(blob)

    def test_the_zone_definition_keeps_its_key_name(self):
        blob = olp.encode_zone_definition("W. Europe Standard Time", rec.zone_record("Europe/Berlin"))
        self.assertEqual(olp.zone_definition_key(blob), "W. Europe Standard Time")
        self.assertEqual(len(blob), 8 + 2 * len("W. Europe Standard Time") + 2 + 66)


class ZoneTableTest(unittest.TestCase):
    def test_the_zone_records_give_zoneinfos_times_around_every_change(self):
        for zone_id in rec.ZONES:
            record, zone = rec.zone_record(zone_id), rec._zoneinfo(zone_id)
            for year in range(2022, 2043):
                moments = [datetime(year, m, 1, 12) for m in range(1, 13)]
                for which in ("daylight", "standard"):
                    if olp.zone_has_daylight(record):
                        change = olp._change(year, record[which])
                        moments += [change + timedelta(minutes=15 * k) for k in range(-12, 13)]
                for wall in moments:
                    want = wall.replace(tzinfo=zone).astimezone(timezone.utc).replace(tzinfo=None)
                    self.assertEqual(olp.zone_local_to_utc(record, wall), want, (zone_id, wall))
                    self.assertEqual(olp.zone_utc_to_local(record, want).replace(tzinfo=None),
                                     want.replace(tzinfo=timezone.utc).astimezone(zone).replace(tzinfo=None),
                                     (zone_id, want))

    @unittest.skipUnless(os.path.exists(CLDR), "no CLDR files (unicode-cldr-core)")
    def test_the_client_names_are_cldrs_windows_names_of_the_zones_or_their_other_names(self):
        with open(os.path.join(CLDR, "supplemental/windowsZones.xml"), encoding="utf-8") as f:
            zones = re.findall(r'other="([^"]+)" territory="[^"]+" type="([^"]+)"', f.read())
        with open(os.path.join(CLDR, "bcp47/timezone.xml"), encoding="utf-8") as f:
            aliases = [a.split() for a in re.findall(r'alias="([^"]+)"', f.read())]
        windows = {}
        for name, ids in zones:
            for i in ids.split():
                windows.setdefault(i, name)
        for zone_id, (name, *_rest) in rec.ZONES.items():
            names = next((a for a in aliases if zone_id in a), [zone_id])
            found = {windows[n] for n in names if n in windows}
            if zone_id == "Europe/Kyiv":  # newer than this CLDR: the client finds it by its city
                self.assertEqual(found, set())
                continue
            self.assertEqual(found, {name}, zone_id)


class ServerExpansionTest(unittest.TestCase):
    def test_rfc_5545_readings(self):
        cases = [
            ("the 31st skips shorter months", series(freq="MON", bymonthday=31, count=3),
             ["20240131T0800Z", "20240331T0700Z", "20240531T0700Z"]),
            ("a start the change skips is read with the offset before it",
             series(freq="WEE", count=2, start="20240310T023000", tz="America/New_York"),
             ["20240310T0730Z", "20240317T0630Z"]),
            ("the repeated hour is its first time",
             series(freq="DAI", count=1, start="20241103T013000", tz="America/New_York"), ["20241103T0530Z"]),
            ("the week starts on Monday unless the rule says",
             series(freq="WEE", interval=2, byday=["SU", "MO"], count=3, start="20240107T090000", tz="UTC"),
             ["20240107T0900Z", "20240115T0900Z", "20240121T0900Z"]),
            ("a week start of Sunday", series(freq="WEE", interval=2, byday=["SU", "MO"], wkst="SU", count=3,
                                               start="20240107T090000", tz="UTC"),
             ["20240107T0900Z", "20240108T0900Z", "20240121T0900Z"]),
            ("exclusions in the zone and in UTC",
             series(freq="DAI", count=4, exclude=["20240201T090000"], exclude_tz="Europe/Berlin",
                    cancel=["20240202T080000Z"]), ["20240131T0800Z", "20240203T0800Z"]),
            ("a date alone ends after its day",
             series(freq="DAI", until="20240202", start="20240131T230000"), ["20240131T2200Z", "20240201T2200Z",
                                                                              "20240202T2200Z"]),
            ("a cancelled and a moved instance",
             series(freq="DAI", count=3, invites=[
                 {"kind": "cancel", "recurId": "20240201T090000", "start": "20240201T090000", "tz": "Europe/Berlin"},
                 {"kind": "except", "recurId": "20240202T080000Z", "start": "20240202T150000",
                  "end": "20240202T160000", "tz": "Europe/Berlin"}]),
             ["20240131T0800Z", "20240202T1400Z"]),
        ]
        for name, invites, want in cases:
            with self.subTest(name):
                self.assertEqual(starts(invites), want)

    def test_a_series_without_rule_or_with_a_date_alone_is_not_compared(self):
        for spec in ({"subject": "one", "start": "20240101T090000", "end": "20240101T100000"},
                     {"subject": "all day", "allDay": 1, "start": "20240101", "end": "20240101",
                      "recur": {"freq": "DAI"}}):
            with self.subTest(spec["subject"]):
                with self.assertRaises(rec.SeriesError):
                    rec.expand(normalize_item("appointment", spec))


class GeneratorTest(unittest.TestCase):
    def test_the_same_seed_makes_the_same_series_and_each_starts_on_its_first_occurrence(self):
        ops = rec.series_ops(5, 120)
        self.assertEqual(ops, rec.series_ops(5, 120))
        self.assertNotEqual(ops, rec.series_ops(6, 120))
        shapes, zones, special = set(), set(), 0
        for op in ops:
            s = rec.series_of(op)
            shapes.add(s["subject"].split(" ", 1)[1])
            zones.add(s["tz"])
            occurrences, _, _ = rec.expand(normalize_item("appointment", op))
            first = datetime.strptime(s["start"], "%Y%m%dT%H%M%S").replace(tzinfo=rec._zoneinfo(s["tz"]))
            if not (s["recur"].get("exclude") or s["recur"].get("cancel") or "invites" in op):
                self.assertEqual(occurrences[0][0], first.astimezone(timezone.utc).replace(tzinfo=None), s)
            special += rec._nonexistent(first.replace(tzinfo=None), rec._zoneinfo(s["tz"]))
        self.assertEqual(len(shapes), len(set(rec.SHAPES)))
        self.assertGreater(len(zones), 8)
        self.assertGreater(special, 0)

    def test_local_series_are_patterns_the_client_reads(self):
        made = rec.local_series(7, 60)
        self.assertEqual(made, rec.local_series(7, 60))
        for s in made:
            p = olp.decode(bytes.fromhex(s["blob"]))
            _, faults = olp.local_occurrences(p, date(2040, 1, 1))
            self.assertEqual(faults, [], s["subject"])
            self.assertEqual(olp.zone_definition_key(bytes.fromhex(s["zone_definition"])), s["zone_key"])


class CheckTest(unittest.TestCase):
    def stored(self, p, zone_id):
        record = rec.zone_record(zone_id)
        first = olp.zone_local_to_utc(record, olp.datetime_of(p["start_date"] + p["start_offset"]))
        return {"blob": olp.encode(p).hex(), "zone_struct": olp.encode_zone_struct(record).hex(),
                "zone_definition": olp.encode_zone_definition(rec.ZONES[zone_id][0], record).hex(),
                "start": first.strftime("%Y%m%dT%H%M%SZ")}

    def test_a_pattern_with_the_servers_dates_has_no_faults_and_one_without_has(self):
        invites = series(freq="MON", bymonthday=31, count=4, tz="Asia/Tokyo")
        expected, _, until = rec.expand(invites)
        skipping = pattern(frequency=olp.MONTHLY, type=olp.P_MONTH, period=1, day=31, start_date=date(2024, 1, 31),
                           end_type=olp.END_AFTER_COUNT, count=6, end_date=olp.minutes_of(date(2024, 7, 31)),
                           deleted=[olp.minutes_of(date(2024, 2, 29)), olp.minutes_of(date(2024, 4, 30)),
                                    olp.minutes_of(date(2024, 6, 30))])
        skipping["count"] = 7
        self.assertEqual(rec.compare(expected, until, self.stored(skipping, "Asia/Tokyo"), "Tokyo Standard Time"), [])
        clamped = dict(skipping, deleted=[], count=4, end_date=olp.minutes_of(date(2024, 4, 30)))
        faults = rec.compare(expected, until, self.stored(clamped, "Asia/Tokyo"), "tokyo standard time")
        self.assertEqual(faults, ["2 starts of the server's series are not in the client's pattern: 2024-05-31 00:00, "
                                  "2024-07-31 00:00",
                                  "2 starts of the client's pattern are not in the server's series: 2024-02-29 00:00, "
                                  "2024-04-30 00:00",
                                  "zone name 'Tokyo Standard Time', the client's name is 'tokyo standard time'"])


class ControlRoutesTest(ServerTest):
    def test_generated_series_are_added_and_local_ones_listed(self):
        result = self.control.change({"op": "add_recurrence_series", "seed": 3, "count": 5})
        items = result["results"][0]["items"]
        self.assertEqual([i["subject"] for i in items], [rec.series_of(op)["subject"] for op in rec.series_ops(3, 5)])
        stored = [i for i in self.control.mailbox()["items"] if i["id"] == items[0]["id"]][0]
        self.assertEqual(stored["kind"], "appointment")
        report = self.control.ok("POST", "/recurrence/server", {"account": USER, "seed": 3, "count": 5})
        self.assertEqual((report["series"], report["faults"]), (5, []))
        report = self.control.ok("POST", "/recurrence/check", {"account": USER, "seed": 3, "count": 5, "items": []})
        self.assertEqual(len(report["faults"]), 5)
        self.assertTrue(all(f["fault"] == "not in the store" for f in report["faults"]))
        local = self.control.ok("POST", "/recurrence/local", {"seed": 3, "count": 4})["series"]
        self.assertEqual(len(local), 4)
        report = self.control.ok("POST", "/recurrence/server", {"account": USER, "seed": 3, "count": 4, "local": True})
        self.assertEqual([f["fault"] for f in report["faults"]], ["not on the server"] * 4)


if __name__ == "__main__":
    unittest.main()
