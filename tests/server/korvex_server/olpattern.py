"""The mail client's recurrence blob, zone record and zone definition as the public format lays
them out, read and written here on their own (not through the connector's code), and the
occurrences a pattern shows the client's user.

Times inside a pattern are whole minutes since 1601-01-01 of wall-clock time in the pattern's
zone; a date is such a count at midnight. The occurrences are the client's reading of the
pattern: a day of the month that a month lacks falls on that month's last day, the n-th of a set
of weekdays is the n-th matching day of the month (5: the last), weeks start on the pattern's
first day of the week.
"""

import struct
from datetime import date, datetime, timedelta

EPOCH = datetime(1601, 1, 1)

DAILY, WEEKLY, MONTHLY, YEARLY = 0x200A, 0x200B, 0x200C, 0x200D
P_DAY, P_WEEK, P_MONTH, P_MONTH_NTH, P_MONTH_END = 0, 1, 2, 3, 4
END_BY_DATE, END_AFTER_COUNT, END_NEVER = 0x2021, 0x2022, 0x2023
NO_END_DATE = 0x5AE980DF
VERSION = 0x3004
READER2, WRITER2 = 0x3006, 0x3008


class PatternError(ValueError):
    pass


def minutes_of(moment):
    """Minutes since 1601 of a datetime or a date (naive)."""
    if not isinstance(moment, datetime):
        moment = datetime(moment.year, moment.month, moment.day)
    return int((moment - EPOCH).total_seconds()) // 60


def datetime_of(minutes):
    return EPOCH + timedelta(minutes=minutes)


def date_of(minutes):
    return datetime_of(minutes).date()


def sunday_based(day):
    """The day of the week, 0 Sunday to 6 Saturday."""
    return (day.weekday() + 1) % 7


def days_in_month(year, month):
    return ((date(year + month // 12, month % 12 + 1, 1)) - date(year, month, 1)).days


def add_months(year, month, months):
    index = year * 12 + month - 1 + months
    return index // 12, index % 12 + 1


class _Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.at = 0

    def take(self, fmt, field):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise PatternError("the blob ends in %s" % field)
        value = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return value[0] if len(value) == 1 else value

    def u16(self, field):
        return self.take("<H", field)

    def u32(self, field):
        return self.take("<I", field)

    def skip(self, count, field):
        if self.at + count > len(self.data):
            raise PatternError("the blob ends in %s" % field)
        self.at += count

    def left(self):
        return len(self.data) - self.at


def decode(blob, task=False):
    """The pattern's fields as a dict; PatternError for a blob the format does not allow."""
    r = _Reader(blob)
    if (r.u16("reader version"), r.u16("writer version")) != (VERSION, VERSION):
        raise PatternError("the versions are not 0x3004")
    p = {"frequency": r.u16("frequency"), "type": r.u16("pattern type"), "calendar": r.u16("calendar type"),
         "first_datetime": r.u32("first date-time"), "period": r.u32("period"), "sliding": r.u32("sliding flag"),
         "mask": 0, "n": 0, "day": 0}
    if p["frequency"] not in (DAILY, WEEKLY, MONTHLY, YEARLY):
        raise PatternError("frequency 0x%x" % p["frequency"])
    if p["type"] in (1, 3, 11):
        p["mask"] = r.u32("day mask")
        if p["type"] != 1:
            p["n"] = r.u32("n")
    elif p["type"] in (2, 4, 10, 12):
        p["day"] = r.u32("day of month")
    elif p["type"] != 0:
        raise PatternError("pattern type %d" % p["type"])
    end_type = r.u32("end type")
    p["end_type"] = END_NEVER if end_type == 0xFFFFFFFF else end_type
    p["count"] = r.u32("occurrence count")
    p["first_dow"] = r.u32("first day of week")
    p["deleted"] = [r.u32("deleted date") for _ in range(r.u32("deleted count"))]
    p["modified"] = [r.u32("modified date") for _ in range(r.u32("modified count"))]
    p["start_date"] = r.u32("start date")
    p["end_date"] = r.u32("end date")
    p["exceptions"] = []
    if task:
        if r.left():
            raise PatternError("%d bytes after a task's pattern" % r.left())
        return p
    if r.u32("reader version 2") != READER2:
        raise PatternError("reader version 2 is not 0x3006")
    p["writer2"] = r.u32("writer version 2")
    p["start_offset"] = r.u32("start-time offset")
    p["end_offset"] = r.u32("end-time offset")
    count = r.u16("exception count")
    for _ in range(count):
        e = {"start": r.u32("exception start"), "end": r.u32("exception end"), "original": r.u32("exception original"),
             "flags": r.u16("override flags")}
        for bit, fmt in ((0x001, "text"), (0x002, "u32"), (0x004, "u32"), (0x008, "u32"), (0x010, "text"),
                         (0x020, "u32"), (0x040, "u32"), (0x080, "u32"), (0x100, "u32")):
            if e["flags"] & bit:
                if fmt == "text":
                    length, length2 = r.u16("text length"), r.u16("text length 2")
                    if length != length2 + 1:
                        raise PatternError("exception text lengths %d, %d" % (length, length2))
                    r.skip(length2, "exception text")
                else:
                    r.u32("exception field")
        p["exceptions"].append(e)
    if r.left() == 0:
        return p
    r.skip(r.u32("reserved block 1"), "reserved block 1")
    for e in p["exceptions"]:
        if p["writer2"] >= 0x3009:
            r.skip(r.u32("change highlight size"), "change highlight")
        r.skip(r.u32("reserved block EE1"), "reserved block EE1")
        if e["flags"] & 0x011:
            r.skip(12, "extended exception times")
            for bit in (0x001, 0x010):
                if e["flags"] & bit:
                    r.skip(2 * r.u16("wide text length"), "wide text")
            r.skip(r.u32("reserved block EE2"), "reserved block EE2")
    r.skip(r.u32("reserved block 2"), "reserved block 2")
    if r.left():
        raise PatternError("%d bytes after the pattern" % r.left())
    return p


def encode(p):
    """The blob of an appointment's pattern dict (the fields decode gives, without exceptions)."""
    out = struct.pack("<HHHHHIII", VERSION, VERSION, p["frequency"], p["type"], p.get("calendar", 0),
                      p["first_datetime"], p["period"], p.get("sliding", 0))
    if p["type"] in (1, 3, 11):
        out += struct.pack("<I", p["mask"])
        if p["type"] != 1:
            out += struct.pack("<I", p["n"])
    elif p["type"] in (2, 4, 10, 12):
        out += struct.pack("<I", p["day"])
    out += struct.pack("<III", p["end_type"], p["count"], p["first_dow"])
    for dates in (p.get("deleted", []), p.get("modified", [])):
        out += struct.pack("<I", len(dates)) + b"".join(struct.pack("<I", d) for d in dates)
    out += struct.pack("<II", p["start_date"], p["end_date"])
    out += struct.pack("<IIIIH", READER2, WRITER2, p["start_offset"], p["end_offset"], 0)
    return out + struct.pack("<II", 0, 0)


def _candidates(p):
    """The pattern's days from its start date on, before its end and its deletions."""
    start = date_of(p["start_date"])
    freq, kind = p["frequency"], p["type"]
    if p.get("calendar"):
        raise PatternError("calendar type %d is not read here" % p["calendar"])
    if freq == DAILY and kind == P_DAY:
        step = p["period"] // 1440
        if step < 1 or p["period"] % 1440:
            raise PatternError("daily period %d" % p["period"])
        day = start
        while True:
            yield day
            day += timedelta(days=step)
    if freq in (DAILY, WEEKLY):
        weeks = 1 if freq == DAILY else p["period"]
        if weeks < 1:
            raise PatternError("weekly period 0")
        week = start - timedelta(days=(sunday_based(start) - p["first_dow"]) % 7)
        while True:
            for i in range(7):
                day = week + timedelta(days=i)
                if day >= start and p["mask"] & (1 << sunday_based(day)):
                    yield day
            week += timedelta(days=7 * weeks)
    if freq in (MONTHLY, YEARLY):
        months = p["period"]
        if months < 1 or (freq == YEARLY and months % 12):
            raise PatternError("period %d months" % months)
        k = 0
        while True:
            year, month = add_months(start.year, start.month, k)
            if year > 9000:
                return
            k += months
            length = days_in_month(year, month)
            if kind in (P_MONTH, 10):
                day = date(year, month, min(p["day"], length))
            elif kind in (P_MONTH_END, 12):
                day = date(year, month, length)
            elif kind in (P_MONTH_NTH, 11):
                if not 1 <= p["n"] <= 5:
                    raise PatternError("n %d" % p["n"])
                matching = [date(year, month, d) for d in range(1, length + 1)
                            if p["mask"] & (1 << sunday_based(date(year, month, d)))]
                if not matching:
                    continue
                if p["n"] < 5 and p["n"] > len(matching):
                    continue
                day = matching[-1] if p["n"] == 5 else matching[p["n"] - 1]
            else:
                raise PatternError("pattern type %d for a monthly frequency" % kind)
            if day >= start:
                yield day
    raise PatternError("frequency 0x%x with pattern type %d" % (freq, kind))


def pattern_days(p, last):
    """The pattern's days up to the date last, its end applied, deleted ones included."""
    days = []
    end = date_of(p["end_date"]) if p["end_type"] == END_BY_DATE else None
    for day in _candidates(p):
        if day > last or (end and day > end):
            break
        if p["end_type"] == END_AFTER_COUNT and len(days) >= p["count"]:
            break
        days.append(day)
    return days


def expected_first_datetime(p):
    """FirstDateTime as the format derives it from the start date and the period."""
    start = p["start_date"]
    day = date_of(start)
    if p["frequency"] == DAILY:
        return 0 if p["type"] == P_WEEK else start % p["period"]
    if p["frequency"] == WEEKLY:
        back = (sunday_based(day) - p["first_dow"]) % 7
        return (start - back * 1440) % (p["period"] * 10080)
    k = (12 * day.year + day.month - (12 * 1601 + 1)) % p["period"]
    return minutes_of(date(1601 + k // 12, 1 + k % 12, 1))


def local_occurrences(p, last):
    """(local start, local end) of every occurrence the client shows up to the date last, and the
    faults of the pattern's own bookkeeping (its start, its end date, its first date-time)."""
    faults = []
    days = pattern_days(p, max(last, date_of(p["end_date"]) if p["end_type"] != END_NEVER else last))
    if not days or days[0] != date_of(p["start_date"]):
        faults.append("the start date %s is not the first occurrence (%s)"
                      % (date_of(p["start_date"]), days[0] if days else "none"))
    if p["end_type"] == END_AFTER_COUNT and days and len(days) == p["count"] and days[-1] != date_of(p["end_date"]):
        faults.append("the end date %s is not the %d-th occurrence %s" % (date_of(p["end_date"]), p["count"], days[-1]))
    if p["first_datetime"] != expected_first_datetime(p):
        faults.append("first date-time %d, the format derives %d" % (p["first_datetime"], expected_first_datetime(p)))
    deleted = set(p["deleted"])
    moved = {e["original"] - e["original"] % 1440: e for e in p["exceptions"]}
    out = []
    for day in days:
        if day > last:
            break
        minutes = minutes_of(day)
        if minutes in moved:
            e = moved[minutes]
            out.append((datetime_of(e["start"]), datetime_of(e["end"])))
        elif minutes not in deleted:
            out.append((datetime_of(minutes + p["start_offset"]), datetime_of(minutes + p["end_offset"])))
    return out, faults


# --- zone record and zone definition -----------------------------------------------------------

def _systemtime(values):
    return dict(zip(("year", "month", "dow", "week", "hour", "minute", "second", "ms"), values))


def decode_zone_struct(blob):
    """The 48-byte zone record: biases (UTC = local + bias, minutes) and the two change rules."""
    if len(blob) < 48:
        raise PatternError("a zone record of %d bytes" % len(blob))
    v = struct.unpack_from("<lllH8HH8H", blob)
    return {"bias": v[0], "standard_bias": v[1], "daylight_bias": v[2], "standard": _systemtime(v[4:12]),
            "daylight": _systemtime(v[13:21])}


def encode_zone_struct(zone):
    def st(rule):
        return [rule.get(k, 0) for k in ("year", "month", "dow", "week", "hour", "minute", "second", "ms")]
    return struct.pack("<lllH8HH8H", zone["bias"], zone.get("standard_bias", 0), zone["daylight_bias"], 0,
                       *st(zone["standard"]), 0, *st(zone["daylight"]))


def zone_definition_key(blob):
    """The key name of a zone definition blob."""
    if len(blob) < 8 or blob[0] != 2:
        raise PatternError("no zone definition")
    flags, chars = struct.unpack_from("<HH", blob, 4)
    if not flags & 2:
        raise PatternError("the zone definition has no key name")
    return blob[8:8 + 2 * chars].decode("utf-16-le")


def encode_zone_definition(key, zone):
    """A zone definition of one rule in force from 1601."""
    name = key.encode("utf-16-le")
    head = struct.pack("<BBHHH", 2, 1, len(name) + 6, 2, len(key)) + name + struct.pack("<H", 1)
    record = encode_zone_struct(zone)
    rule = struct.pack("<BBHHH14x", 2, 1, 0x3E, 2, 1601) + record[0:12] + record[14:30] + record[32:48]
    return head + rule


def _change(year, rule):
    """The wall-clock moment of a change rule in the year (week 5: the last such day)."""
    first = date(year, rule["month"], 1)
    day = 1 + (rule["dow"] - sunday_based(first)) % 7 + 7 * (rule["week"] - 1)
    while day > days_in_month(year, rule["month"]):
        day -= 7
    return datetime(year, rule["month"], day, rule["hour"], rule["minute"])


def _is_daylight(zone, utc):
    """Whether daylight time is in force at the UTC moment (naive)."""
    year = (utc - timedelta(minutes=zone["bias"])).year
    begins = _change(year, zone["daylight"]) + timedelta(minutes=zone["bias"] + zone["standard_bias"])
    ends = _change(year, zone["standard"]) + timedelta(minutes=zone["bias"] + zone["daylight_bias"])
    if begins < ends:
        return begins <= utc < ends
    return not ends <= utc < begins


def zone_has_daylight(zone):
    return zone["daylight"]["month"] != 0 and zone["standard"]["month"] != 0


def zone_local_to_utc(zone, local):
    """The UTC moment of a wall-clock time: a time the change to daylight time skips is read with
    the offset before the change, a time the change back repeats is its first (daylight) one."""
    standard = local + timedelta(minutes=zone["bias"] + zone["standard_bias"])
    if not zone_has_daylight(zone):
        return standard
    daylight = local + timedelta(minutes=zone["bias"] + zone["daylight_bias"])
    valid = [u for u, dst in ((standard, False), (daylight, True)) if _is_daylight(zone, u) == dst]
    if len(valid) == 2:
        return min(valid)
    if valid:
        return valid[0]
    return max(standard, daylight)


def zone_utc_to_local(zone, utc):
    bias = zone["bias"] + (zone["daylight_bias"] if zone_has_daylight(zone) and _is_daylight(zone, utc)
                           else zone["standard_bias"])
    return utc - timedelta(minutes=bias)
