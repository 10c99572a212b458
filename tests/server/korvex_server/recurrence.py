"""Recurring series checked against an independent expansion of their rules.

The server's side: a stored appointment's rule, exclusions and cancelled instances expanded as RFC
5545 reads them (python3-dateutil's rrule, Python's zoneinfo). The client's side: the pattern the
client stored, read from its blob and listed by olpattern. A seeded generator makes server series
of many shapes (series_ops) and local series as the client makes them (local_series); check_store
compares a store's patterns with the server's series, check_server a server's rules with the
series they were made from.

dateutil is imported only here, on first use: the rest of the server needs no more than the
standard library.
"""

import random
import re
from datetime import date, datetime, timedelta, timezone

from . import olpattern as olp

UTC = timezone.utc
WINDOW = timedelta(days=8 * 366)  # the part of a series compared
MOST = 1200                        # occurrences compared at most
DAY_CODES = ("SU", "MO", "TU", "WE", "TH", "FR", "SA")

# Zones a series may have: the id the server gives, the client's zone name for it, the offsets
# (minutes east of UTC) and the change rules (week 1..4, -1 the last; dow 0 Sunday; the wall-clock
# time of the change) that the zone has had since 2022 and keeps.
ZONES = {
    "Europe/Berlin": ("W. Europe Standard Time", 60, 120, (-1, 0, 10, 3), (-1, 0, 3, 2)),
    "America/New_York": ("Eastern Standard Time", -300, -240, (1, 0, 11, 2), (2, 0, 3, 2)),
    "America/Detroit": ("Eastern Standard Time", -300, -240, (1, 0, 11, 2), (2, 0, 3, 2)),
    "America/Los_Angeles": ("Pacific Standard Time", -480, -420, (1, 0, 11, 2), (2, 0, 3, 2)),
    "Australia/Sydney": ("AUS Eastern Standard Time", 600, 660, (1, 0, 4, 3), (1, 0, 10, 2)),
    "Pacific/Auckland": ("New Zealand Standard Time", 720, 780, (1, 0, 4, 3), (-1, 0, 9, 2)),
    "Europe/London": ("GMT Standard Time", 0, 60, (-1, 0, 10, 2), (-1, 0, 3, 1)),
    "Europe/Kyiv": ("FLE Standard Time", 120, 180, (-1, 0, 10, 4), (-1, 0, 3, 3)),
    "America/Havana": ("Cuba Standard Time", -300, -240, (1, 0, 11, 1), (2, 0, 3, 0)),
    "Australia/Lord_Howe": ("Lord Howe Standard Time", 630, 660, (1, 0, 4, 2), (1, 0, 10, 2)),
    "Asia/Kolkata": ("India Standard Time", 330, 330, None, None),
    "Asia/Kathmandu": ("Nepal Standard Time", 345, 345, None, None),
    "Asia/Ho_Chi_Minh": ("SE Asia Standard Time", 420, 420, None, None),
    "Asia/Tokyo": ("Tokyo Standard Time", 540, 540, None, None),
    "America/Sao_Paulo": ("E. South America Standard Time", -180, -180, None, None),
    "UTC": ("UTC", 0, 0, None, None),
}
DAYLIGHT_ZONES = [z for z, v in ZONES.items() if v[3]]


def _dateutil():
    try:
        from dateutil import rrule
    except ImportError as e:  # pragma: no cover - scripts/setup installs python3-dateutil
        raise RuntimeError("the recurrence checks need python3-dateutil (scripts/setup installs it)") from e
    return rrule


def _zoneinfo(zone_id):
    from zoneinfo import ZoneInfo
    return ZoneInfo("Etc/UTC" if zone_id in (None, "UTC") else zone_id)


def zone_element(zone_id):
    """The server's tz definition of a zone of the table."""
    _, std, day, standard, daylight = ZONES[zone_id]
    spec = {"stdoff": std, "dayoff": day}
    for name, rule in (("standard", standard), ("daylight", daylight)):
        if rule:
            week, dow, mon, hour = rule
            spec[name] = {"week": week, "dow": dow, "wkday": dow + 1, "mon": mon, "hour": hour, "min": 0, "sec": 0}
    return spec


def zone_record(zone_id):
    """The zone as the client's zone record holds it (olpattern's form)."""
    _, std, day, standard, daylight = ZONES[zone_id]

    def rule(r):
        if not r:
            return {"month": 0, "dow": 0, "week": 0, "hour": 0, "minute": 0}
        week, dow, mon, hour = r
        return {"month": mon, "dow": dow, "week": 5 if week < 0 else week, "hour": hour, "minute": 0}
    return {"bias": -std, "standard_bias": 0, "daylight_bias": std - day if daylight else 0,
            "standard": rule(standard), "daylight": rule(daylight)}


# --- the server's series as RFC 5545 reads them -------------------------------------------------

def _parse_time(text, zone):
    """A date text of the server: "yyyyMMdd[THHmm[ss]][Z]"; a local text is wall-clock time of the
    zone. An aware datetime; a date alone gives (date, True)."""
    m = re.fullmatch(r"(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})?)?(Z?)", text or "")
    if not m:
        raise ValueError("no date text: %r" % text)
    y, mo, d, h, mi, s, z = m.groups()
    if h is None:
        return date(int(y), int(mo), int(d)), True
    moment = datetime(int(y), int(mo), int(d), int(h), int(mi), int(s or 0))
    return (moment.replace(tzinfo=UTC) if z else moment.replace(tzinfo=zone)), False


def _recur_id(text, zones):
    """A recurrence id, plain or "TZID=zone:date-time", as an aware datetime."""
    if "=" in text and ":" in text:
        zone_id, _, text = text.partition("=")[2].partition(":")
        return _parse_time(text, zones(zone_id))[0]
    return _parse_time(text, zones(None))[0]


def _children(tree, name):
    return [c for c in tree.get("children") or [] if c.get("name") == name]


def _first(tree, name):
    found = _children(tree, name)
    return found[0] if found else None


def _ints(text):
    return [int(v) for v in str(text).split(",") if v.strip()]


def _rule_of(tree):
    for add in _children(tree, "add"):
        for rule in _children(add, "rule"):
            return rule
    return None


def rrule_text(rule):
    """An RRULE-like line of a stored rule tree, for reports."""
    if rule is None:
        return "no rule"
    parts = ["FREQ=" + rule["attrs"].get("freq", "?")]
    for c in rule.get("children") or []:
        attrs = c.get("attrs") or {}
        if c["name"] == "byday":
            days = [(w["attrs"].get("ordwk") or "") + w["attrs"].get("day", "") for w in c.get("children") or []]
            parts.append("BYDAY=" + ",".join(days))
        else:
            parts.append("%s=%s" % (c["name"].upper(), ",".join(str(v) for v in attrs.values())))
    return ";".join(parts)


class SeriesError(ValueError):
    pass


def expand(invites, window=WINDOW):
    """The series' occurrences as RFC 5545 gives them: (UTC start, UTC end) pairs, naive, ascending,
    from the start up to the window; a text of its rule; the UTC end of the window."""
    rrule = _dateutil()
    default = next((i for i in invites if i.get("kind", "default") == "default"), None)
    if default is None:
        raise SeriesError("no series invite")
    comp = default["comp"]
    start_el = comp.get("s") or {}
    zone = _zoneinfo(start_el.get("tz"))
    dtstart, all_day = _parse_time(start_el.get("d"), zone)
    if all_day:
        raise SeriesError("an all-day series is not compared")
    end_el = comp.get("e") or {}
    dtend = _parse_time(end_el.get("d"), _zoneinfo(end_el.get("tz") or start_el.get("tz")))[0] if end_el else dtstart
    length = dtend.astimezone(UTC) - dtstart.astimezone(UTC)
    recur = comp.get("recur")
    rule = _rule_of(recur) if recur else None
    if rule is None:
        raise SeriesError("no rule")
    freq = {"DAI": rrule.DAILY, "WEE": rrule.WEEKLY, "MON": rrule.MONTHLY, "YEA": rrule.YEARLY}[
        rule["attrs"]["freq"].upper()]
    args = {"dtstart": dtstart, "interval": 1}
    days = []
    for c in rule.get("children") or []:
        a = c.get("attrs") or {}
        name = c["name"]
        if name == "interval":
            args["interval"] = max(1, int(a["ival"]))
        elif name == "count":
            args["count"] = int(a["num"])
        elif name == "until":
            until, date_only = _parse_time(a["d"], zone)
            if date_only:
                until = datetime(until.year, until.month, until.day, 23, 59, 59, tzinfo=zone)
            args["until"] = until
        elif name == "bysetpos":
            args["bysetpos"] = _ints(a["poslist"])
        elif name == "bymonthday":
            args["bymonthday"] = _ints(a["modaylist"])
        elif name == "bymonth":
            args["bymonth"] = _ints(a["molist"])
        elif name == "wkst":
            args["wkst"] = getattr(rrule, a["day"].upper())
        elif name == "byday":
            for w in c.get("children") or []:
                weekday = getattr(rrule, w["attrs"]["day"].upper())
                ordinal = w["attrs"].get("ordwk")
                days.append(weekday(int(ordinal)) if ordinal not in (None, "") else weekday)
    if days:
        args["byweekday"] = days
    if "count" in args and "until" in args:
        del args["until"]
    if args.get("until") is not None and args["until"].tzinfo is UTC:
        args["until"] = args["until"].astimezone(zone)
    rule_set = rrule.rruleset()
    rule_set.rrule(rrule.rrule(freq, **args))

    def zones(zone_id):
        return _zoneinfo(zone_id) if zone_id else zone
    removed = set()
    for exclude in _children(recur, "exclude"):
        for dates in _children(exclude, "dates"):
            tz = dates["attrs"].get("tz")
            for dtval in _children(dates, "dtval")[:1]:
                for dt in _children(dtval, "dt"):
                    removed.add(_parse_time(dt["attrs"]["d"], zones(tz))[0].astimezone(UTC))
    for cancel in _children(recur, "cancel"):
        removed.add(_recur_id(cancel["attrs"]["recurId"], zones).astimezone(UTC))
    added = []
    for inv in invites:
        if inv.get("kind") in ("cancel", "except"):
            ex = inv["comp"].get("exceptId") or {}
            rid = inv.get("recurId")
            moment = (_parse_time(ex["d"], zones(ex.get("tz")))[0] if ex.get("d") else _recur_id(rid, zones))
            removed.add(moment.astimezone(UTC))
            if inv["kind"] == "except":
                s, e = inv["comp"]["s"], inv["comp"].get("e") or inv["comp"]["s"]
                added.append((_parse_time(s["d"], zones(s.get("tz")))[0].astimezone(UTC),
                              _parse_time(e["d"], zones(e.get("tz")))[0].astimezone(UTC)))
    first = dtstart.astimezone(UTC)
    out = []
    for occurrence in rule_set:
        utc = occurrence.astimezone(UTC)
        if utc - first >= window or len(out) >= MOST:
            break
        if utc not in removed:
            out.append((utc, utc + length))
    out += [a for a in added if a[0] - first < window]
    occurrences = sorted((s.replace(tzinfo=None), e.replace(tzinfo=None)) for s, e in out)
    return occurrences, rrule_text(rule), (first + window).replace(tzinfo=None)


def series_text(invites):
    comp = invites[0]["comp"]
    return "%s %s" % ((comp.get("s") or {}).get("tz") or "", rrule_text(_rule_of(comp.get("recur") or {})))


# --- generated server series --------------------------------------------------------------------

def _wall(text_time):
    return text_time.strftime("%Y%m%dT%H%M%S")


def _utc_text(moment):
    return moment.astimezone(UTC).strftime("%Y%m%dT%H%M%SZ")


def _nonexistent(wall, zone):
    """Whether the wall-clock time is skipped by a change of the zone."""
    aware = wall.replace(tzinfo=zone)
    back = aware.astimezone(UTC).astimezone(zone).replace(tzinfo=None)
    return back != wall


def _daylight_change(zone_id, year, which):
    """The wall-clock time of the zone's change to daylight time ("daylight") or back."""
    record = zone_record(zone_id)
    return olp._change(year, record[which])


def _pick_days(rnd, low=1, high=4):
    return sorted(rnd.sample(range(7), rnd.randint(low, high)))


def _rule_for(rnd, shape, start):
    """The rule parts of a shape for a start (a naive wall-clock datetime), and the start to use."""
    r = {}
    if shape == "daily":
        r = {"freq": "DAI", "interval": rnd.choice([1, 1, 2, 3, 5, 10])}
    elif shape == "daily-days":
        r = {"freq": "DAI", "byday": [DAY_CODES[d] for d in _pick_days(rnd, 2, 5)]}
    elif shape == "weekly":
        r = {"freq": "WEE", "interval": rnd.choice([1, 1, 2, 2, 3, 4])}
        if rnd.random() < 0.8:
            r["byday"] = [DAY_CODES[d] for d in _pick_days(rnd)]
        if rnd.random() < 0.7:
            r["wkst"] = rnd.choice(DAY_CODES)
    elif shape == "weekly-sunday":
        r = {"freq": "WEE", "interval": rnd.choice([2, 3]), "byday": ["SU"] + rnd.sample(["MO", "SA", "WE"], 1)}
        if rnd.random() < 0.5:
            r["wkst"] = rnd.choice(["SU", "MO", "SA"])
    elif shape == "monthly-day":
        day = rnd.choice([1, 5, 15, 28, 29, 29, 30, 30, 31, 31])
        r = {"freq": "MON", "interval": rnd.choice([1, 1, 1, 2, 3]), "bymonthday": day}
    elif shape == "monthly-implied":
        day = rnd.choice([28, 29, 30, 31])
        while olp.days_in_month(start.year, start.month) < day:
            start = start.replace(day=1) + timedelta(days=31)
            start = start.replace(day=1)
        start = start.replace(day=day)
        r = {"freq": "MON", "interval": rnd.choice([1, 1, 2])}
    elif shape == "monthly-last":
        # The month's last day, or the last of the days from the 28th up to a day.
        last = rnd.choice([31, 30, 29])
        r = {"freq": "MON", "interval": rnd.choice([1, 1, 2]),
             "bymonthday": -1 if last == 31 else list(range(28, last + 1))}
        if last != 31:
            r["bysetpos"] = -1
        if rnd.random() < 0.3:
            r = {"freq": "YEA", "bymonth": 2, "bymonthday": -1}
    elif shape == "monthly-nth":
        r = {"freq": "MON", "interval": rnd.choice([1, 1, 2]),
             "byday": [[rnd.choice([1, 2, 3, 4, -1]), rnd.choice(DAY_CODES)]]}
    elif shape == "monthly-set":
        days = rnd.choice([[1, 2, 3, 4, 5], [0, 6], _pick_days(rnd, 2, 3)])
        r = {"freq": "MON", "interval": rnd.choice([1, 1, 2]), "byday": [DAY_CODES[d] for d in days],
             "bysetpos": rnd.choice([1, 2, 3, 4, -1])}
    elif shape == "yearly-day":
        month = rnd.randint(1, 12)
        day = rnd.randint(1, olp.days_in_month(2024, month))
        r = {"freq": "YEA", "bymonth": month, "bymonthday": day}
        if rnd.random() < 0.3:
            r["interval"] = rnd.choice([2, 3])
    elif shape == "yearly-feb29":
        start = start.replace(year=start.year - start.year % 4, month=2, day=29)
        r = {"freq": "YEA", "interval": rnd.choice([1, 1, 1, 2, 3])}
        if rnd.random() < 0.5:
            r.update(bymonth=2, bymonthday=29)
    elif shape == "yearly-nth":
        r = {"freq": "YEA", "bymonth": rnd.randint(1, 12),
             "byday": [[rnd.choice([1, 2, 3, 4, -1]), rnd.choice(DAY_CODES)]]}
    elif shape == "yearly-set":
        r = {"freq": "YEA", "bymonth": rnd.randint(1, 12), "byday": [DAY_CODES[d] for d in [1, 2, 3, 4, 5]],
             "bysetpos": rnd.choice([1, 2, -1])}
    return r, start


SHAPES = ("daily", "daily-days", "weekly", "weekly", "weekly-sunday", "monthly-day", "monthly-day",
          "monthly-implied", "monthly-last", "monthly-nth", "monthly-set", "monthly-set", "yearly-day", "yearly-feb29",
          "yearly-nth", "yearly-set")


def _rrule_of(r, dtstart, count=None, until=None):
    rrule = _dateutil()
    args = {"dtstart": dtstart, "interval": r.get("interval", 1)}
    for key in ("bymonth", "bymonthday", "bysetpos"):
        if key in r:
            args[key] = r[key]
    if "wkst" in r:
        args["wkst"] = getattr(rrule, r["wkst"])
    if "byday" in r:
        args["byweekday"] = [getattr(rrule, d[1])(d[0]) if isinstance(d, list) else getattr(rrule, d)
                             for d in r["byday"]]
    if count is not None:
        args["count"] = count
    if until is not None:
        args["until"] = until
    freq = {"DAI": rrule.DAILY, "WEE": rrule.WEEKLY, "MON": rrule.MONTHLY, "YEA": rrule.YEARLY}[r["freq"]]
    return rrule.rrule(freq, **args)


def _one_series(rnd, index, seed):
    zone_id = rnd.choice(list(ZONES))
    shape = rnd.choice(SHAPES)
    special = rnd.random()
    year = rnd.randint(2024, 2031)
    start = datetime(year, rnd.randint(1, 12), rnd.randint(1, 28), rnd.randrange(0, 24), rnd.choice([0, 15, 30, 45]))
    if special < 0.12 and shape not in ("yearly-feb29", "monthly-implied"):
        # A start in the change to daylight time, or in the hour repeated at the change back.
        zone_id = rnd.choice(DAYLIGHT_ZONES)
        which = rnd.choice(["daylight", "standard"])
        change = _daylight_change(zone_id, year, which)
        start = change + timedelta(minutes=rnd.choice([0, 30]) - (60 if which == "standard" else 0))
        shape = rnd.choice(["daily", "weekly-sunday", "monthly-nth", "weekly"])
    elif special < 0.2 and shape in ("daily", "weekly"):
        # Occurrences that later fall into a change: a wall-clock time inside the changed hour.
        zone_id = rnd.choice(DAYLIGHT_ZONES)
        change = _daylight_change(zone_id, year, rnd.choice(["daylight", "standard"]))
        start = start.replace(hour=change.hour - (1 if change.hour and rnd.random() < 0.5 else 0),
                              minute=rnd.choice([0, 30]))
    zone = _zoneinfo(zone_id)
    r, start = _rule_for(rnd, shape, start)
    if not r:
        return None
    aware = start.replace(tzinfo=zone)
    first = next(iter(_rrule_of(r, aware)), None)
    if first is None:
        return None
    dtstart = first.replace(tzinfo=None)
    # The end that long after the start as time runs (also from a start the change skips).
    length = timedelta(minutes=rnd.choice([15, 30, 45, 60, 60, 90, 120, 180]))
    end_utc = first.astimezone(UTC) + length
    end = end_utc.astimezone(zone).replace(tzinfo=None, fold=0)
    # A wall-clock end in the hour repeated at the change back reads as its first time: the
    # second one is written in UTC.
    end_text = _wall(end) if end.replace(tzinfo=zone).astimezone(UTC) == end_utc else _utc_text(end_utc)
    recur = dict(r)
    ending = rnd.random()
    until = None
    if ending < 0.4:
        recur["count"] = rnd.choice([1, 2, 3, 5, 8, 10, 12, 20, 30])
    elif ending < 0.7:
        occurrences = list(_rrule_of(r, first, count=rnd.randint(1, 25)))
        until = occurrences[-1] + timedelta(minutes=rnd.choice([0, 0, 1, 59, 600]))
        # Mostly a UTC time; sometimes the last day alone, which lasts to its end.
        if rnd.random() < 0.8:
            recur["until"] = _utc_text(until)
        else:
            recur["until"] = occurrences[-1].strftime("%Y%m%d")
            until = datetime.combine(occurrences[-1].date(), datetime.max.time()).replace(tzinfo=zone)
    listed = [o for _, o in zip(range(40), _rrule_of(r, first, count=recur.get("count"), until=until))]
    later = listed[1:]
    rnd.shuffle(later)
    if later and rnd.random() < 0.4:
        chosen = [later.pop() for _ in range(min(len(later), rnd.randint(1, 3)))]
        if rnd.random() < 0.5:
            recur["exclude"] = [_wall(c.replace(tzinfo=None)) for c in chosen]
            recur["exclude_tz"] = zone_id
        else:
            recur["exclude"] = [_utc_text(c) for c in chosen]
    if later and rnd.random() < 0.15:
        recur["cancel"] = [_utc_text(later.pop())]
    series = {"subject": "R%d-%03d %s" % (seed, index, shape), "start": _wall(dtstart), "end": end_text,
              "tz": zone_id, "zones": {zone_id: zone_element(zone_id)}, "recur": recur, "noBlob": 1, "fb": "B"}
    invites = [series]
    # Single occurrences of their own: one cancelled, one moved (by the recurrence id of the
    # occurrence, written in the series' zone or in UTC).
    for kind in ("cancel", "except"):
        if later and rnd.random() < 0.12:
            original = later.pop()
            recur_id = _wall(original.replace(tzinfo=None)) if rnd.random() < 0.5 else _utc_text(original)
            moved = (original.replace(tzinfo=None) + timedelta(minutes=rnd.choice([-90, 60, 240, 1440]))
                     if kind == "except" else original.replace(tzinfo=None))
            while _nonexistent(moved, zone):
                moved += timedelta(minutes=60)
            one = {"kind": kind, "recurId": recur_id, "subject": series["subject"], "start": _wall(moved),
                   "tz": zone_id, "zones": series["zones"], "noBlob": 1}
            if kind == "except":
                one["end"] = _wall(moved + length)
                one["subject"] += " (moved)"
            invites.append(one)
    if len(invites) == 1:
        return dict(series, op="add_appointment")
    return {"op": "add_appointment", "invites": invites}


def series_ops(seed, count):
    """count add_appointment ops of generated server series, the same for the same seed."""
    rnd = random.Random("series/%d" % seed)
    ops = []
    while len(ops) < count:
        spec = _one_series(rnd, len(ops), seed)
        if spec:
            ops.append(spec)
    return ops


def series_of(op):
    """The series invite of a generated op (its subject, start, zone and rule)."""
    return op["invites"][0] if "invites" in op else op


# --- generated local series ---------------------------------------------------------------------

def _outlook_first(p):
    return next(olp._candidates(p))


def _local_one(rnd, index, seed):
    zone_id = rnd.choice(list(ZONES))
    kind = rnd.choice(["daily", "weekly", "weekly", "monthly", "monthly", "month-nth", "month-nth", "yearly",
                       "year-nth"])
    year = rnd.randint(2024, 2031)
    start = date(year, rnd.randint(1, 12), rnd.randint(1, 28))
    start_offset = rnd.randrange(0, 96) * 15
    if rnd.random() < 0.12 and zone_id in DAYLIGHT_ZONES and kind in ("daily", "weekly", "month-nth"):
        change = _daylight_change(zone_id, year, "daylight")
        start = change.date()
        start_offset = change.hour * 60 + rnd.choice([0, 30])
    p = {"calendar": 0, "sliding": 0, "mask": 0, "n": 0, "day": 0, "first_dow": 0, "deleted": [], "modified": []}
    if kind == "daily":
        p.update(frequency=olp.DAILY, type=olp.P_DAY, period=1440 * rnd.choice([1, 1, 2, 3, 7]))
    elif kind == "weekly":
        p.update(frequency=olp.WEEKLY, type=olp.P_WEEK, period=rnd.choice([1, 1, 2, 3]),
                 mask=sum(1 << d for d in _pick_days(rnd)), first_dow=rnd.choice([0, 1, 1, 6]))
    elif kind == "monthly":
        p.update(frequency=olp.MONTHLY, type=olp.P_MONTH, period=rnd.choice([1, 1, 2, 3]),
                 day=rnd.choice([1, 10, 28, 29, 30, 31, 31]))
    elif kind == "month-nth":
        p.update(frequency=olp.MONTHLY, type=olp.P_MONTH_NTH, period=rnd.choice([1, 1, 2]), n=rnd.randint(1, 5),
                 mask=rnd.choice([1 << rnd.randrange(7), 62, 65, 127]))
    elif kind == "yearly":
        month = rnd.choice([2, 2, rnd.randint(1, 12)])
        p.update(frequency=olp.YEARLY, type=olp.P_MONTH, period=12 * rnd.choice([1, 1, 1, 2]),
                 day=29 if month == 2 and rnd.random() < 0.7 else rnd.randint(1, olp.days_in_month(2023, month)))
        start = date(year, month, 1)
    elif kind == "year-nth":
        p.update(frequency=olp.YEARLY, type=olp.P_MONTH_NTH, period=12, n=rnd.randint(1, 5),
                 mask=rnd.choice([1 << rnd.randrange(7), 62]))
        start = date(year, rnd.randint(1, 12), 1)
    p["start_date"] = olp.minutes_of(start)
    p["end_date"] = olp.NO_END_DATE
    p["end_type"] = olp.END_NEVER
    p["count"] = 10
    p["start_date"] = olp.minutes_of(_outlook_first(p))
    p["first_datetime"] = olp.expected_first_datetime(p)
    p["start_offset"] = start_offset
    p["end_offset"] = start_offset + rnd.choice([15, 30, 60, 90, 120])
    ending = rnd.random()
    horizon = olp.date_of(p["start_date"]) + timedelta(days=3000)
    if ending < 0.4:
        p["end_type"], p["count"] = olp.END_AFTER_COUNT, rnd.choice([1, 2, 5, 10, 13, 25])
        days = olp.pattern_days(p, date(4500, 1, 1))
        p["end_date"] = olp.minutes_of(days[-1])
    elif ending < 0.7:
        days = olp.pattern_days(p, horizon)[:rnd.randint(1, 25)]
        end = days[-1] + timedelta(days=rnd.choice([0, 0, 1, 3]))
        p["end_type"], p["end_date"] = olp.END_BY_DATE, olp.minutes_of(end)
        p["count"] = len(olp.pattern_days(p, horizon))
    days = olp.pattern_days(p, horizon)[:30]
    if len(days) > 2 and rnd.random() < 0.3:
        p["deleted"] = sorted(olp.minutes_of(d) for d in rnd.sample(days[1:], min(2, len(days) - 1)))
    record = zone_record(zone_id)
    windows = ZONES[zone_id][0]
    first_local = olp.datetime_of(p["start_date"] + p["start_offset"])
    first_end = olp.datetime_of(p["start_date"] + p["end_offset"])
    return {"subject": "L%d-%03d %s" % (seed, index, kind), "zone": zone_id, "zone_key": windows,
            "pattern": p, "blob": olp.encode(p).hex(), "zone_struct": olp.encode_zone_struct(record).hex(),
            "zone_definition": olp.encode_zone_definition(windows, record).hex(),
            "start": _utc_text(olp.zone_local_to_utc(record, first_local).replace(tzinfo=UTC)),
            "end": _utc_text(olp.zone_local_to_utc(record, first_end).replace(tzinfo=UTC)),
            "clip_end": _utc_text(olp.zone_local_to_utc(record, datetime.combine(
                olp.date_of(p["end_date"]) if p["end_type"] != olp.END_NEVER else date(4500, 8, 31),
                datetime.min.time())).replace(tzinfo=UTC))}


def local_series(seed, count):
    """count series as the client makes them: pattern, blob, zone record and definition, first times."""
    rnd = random.Random("local/%d" % seed)
    return [_local_one(rnd, i, seed) for i in range(count)]


# --- checks -------------------------------------------------------------------------------------

def _text(moment):
    return moment.strftime("%Y-%m-%d %H:%M")


def _diff(expected, actual, expected_name, actual_name):
    """The starts (UTC) that one side has and the other has not, each side named."""
    exp, act = {s for s, _ in expected}, {s for s, _ in actual}
    faults = []
    for only, having, lacking in ((sorted(exp - act), expected_name, actual_name),
                                  (sorted(act - exp), actual_name, expected_name)):
        if only:
            faults.append("%d starts of the %s are not in the %s: %s"
                          % (len(only), having, lacking, ", ".join(_text(m) for m in only[:4])))
    return faults


def client_occurrences(blob, zone_blob, until):
    """(UTC start, UTC end) pairs of a stored pattern up to the UTC moment until, and its faults."""
    p = olp.decode(bytes.fromhex(blob))
    zone = olp.decode_zone_struct(bytes.fromhex(zone_blob))
    last = (until + timedelta(days=2)).date()
    local, faults = olp.local_occurrences(p, last)
    out = [(olp.zone_local_to_utc(zone, s), olp.zone_local_to_utc(zone, e)) for s, e in local]
    return [o for o in out if o[0] < until], faults, p, zone


def compare(expected, until, stored, zone_key=None):
    """The faults of a stored pattern (hex blobs) against the expected occurrences before until."""
    if not expected:
        return ["the server's series has no occurrences"]
    try:
        actual, faults, p, zone = client_occurrences(stored["blob"], stored["zone_struct"], until)
    except (olp.PatternError, ValueError, KeyError) as e:
        return ["the stored pattern does not read: %s" % e]
    if len(expected) >= MOST:
        last = expected[-1][0]
        actual = [a for a in actual if a[0] <= last]
    faults += _diff(expected, actual, "server's series", "client's pattern")
    lengths = {round((e - s).total_seconds() / 60) for s, e in expected}
    if len(lengths) == 1 and actual:
        want = lengths.pop()
        got = p["end_offset"] - p["start_offset"]
        if got != want and not any(_crosses_change(zone, s, e) for s, e in expected[:1]):
            faults.append("occurrences last %d minutes, the server's %d" % (got, want))
    if zone_key is not None:
        try:
            stored_key = olp.zone_definition_key(bytes.fromhex(stored.get("zone_definition") or ""))
        except olp.PatternError as e:
            stored_key = "(%s)" % e
        if stored_key != zone_key:
            faults.append("zone name %r, the client's name is %r" % (stored_key, zone_key))
    if stored.get("start"):
        first = olp.zone_local_to_utc(zone, olp.datetime_of(p["start_date"] + p["start_offset"]))
        given = datetime.strptime(stored["start"], "%Y%m%dT%H%M%SZ")
        if given != first:
            faults.append("the series starts %s, its pattern's first occurrence %s" % (_text(given), _text(first)))
    return faults


def _crosses_change(zone, start, end):
    local_start, local_end = olp.zone_utc_to_local(zone, start), olp.zone_utc_to_local(zone, end)
    return (local_end - local_start) != (end - start)


def check_store(mbox, seed, count, stored):
    """The store's patterns (by subject) against the generated server series of the seed."""
    from .handlers.calendar import normalize_item
    by_subject = {s["subject"]: s for s in stored}
    report = {"series": 0, "occurrences": 0, "faults": []}
    for op in series_ops(seed, count):
        series = series_of(op)
        invites = normalize_item("appointment", op)
        expected, rule, until = expand(invites)
        report["series"] += 1
        report["occurrences"] += len(expected)
        found = by_subject.get(series["subject"])
        faults = compare(expected, until, found, ZONES[series["tz"]][0]) if found else ["not in the store"]
        report["faults"] += [{"subject": series["subject"], "rule": "%s %s" % (series["tz"], rule), "fault": f}
                             for f in faults]
    return report


def check_server(mbox, seed, count, local=False):
    """The account's stored series (by subject) against what they were made from: the generated
    server series (their way back) or the generated local series (their way to the server)."""
    items = {it.subject: it for it in mbox.items.values() if it.kind == "appointment"}
    report = {"series": 0, "occurrences": 0, "faults": []}
    if local:
        made = [(s["subject"], s) for s in local_series(seed, count)]
    else:
        from .handlers.calendar import normalize_item
        made = [(series_of(op)["subject"], normalize_item("appointment", op)) for op in series_ops(seed, count)]
    for subject, source in made:
        report["series"] += 1
        if local:
            p = source["pattern"]
            first = olp.zone_local_to_utc(zone_record(source["zone"]),
                                          olp.datetime_of(p["start_date"] + p["start_offset"]))
            wanted, faults, _, _ = client_occurrences(source["blob"], source["zone_struct"], first + WINDOW)
            wanted = [w for w in wanted if w[0] - wanted[0][0] < WINDOW][:MOST] if wanted else []
            rule_from = "%s pattern %s" % (source["zone"], _pattern_text(source["pattern"]))
        else:
            wanted, rule_from, _ = expand(source)
            faults = []
        report["occurrences"] += len(wanted)
        it = items.get(subject)
        if it is None:
            faults.append("not on the server")
        else:
            try:
                got = expand(it.invites)[0]
            except (SeriesError, ValueError, KeyError) as e:
                got = []
                faults.append("the server's series does not expand: %s" % e)
            if wanted:
                got = [g for g in got if g[0] <= wanted[-1][0]] if len(wanted) >= MOST else got
                faults += _diff(wanted, got, "client's pattern" if local else "series it came from",
                                "server's series")
            rule_from += " -> " + series_text(it.invites)
        report["faults"] += [{"subject": subject, "rule": rule_from, "fault": f} for f in faults]
    return report


def _pattern_text(p):
    names = {olp.DAILY: "daily", olp.WEEKLY: "weekly", olp.MONTHLY: "monthly", olp.YEARLY: "yearly"}
    return "%s type %d period %d mask %d n %d day %d first-dow %d end 0x%x count %d deleted %d" % (
        names.get(p["frequency"]), p["type"], p["period"], p["mask"], p["n"], p["day"], p["first_dow"],
        p["end_type"], p["count"], len(p["deleted"]))
