// The two plain records of a calendar component: its recurrence rule and its reminder.
#pragma once

#include <windows.h>

#include "Mapi/RecurrenceType.h"

namespace Korvex::Mail {

// Copied as a whole. first/second/third by type:
//   daily, weekly:  interval, day-of-week mask, -
//   monthly:        interval, day of the month, -
//   monthly-nth:    interval, instance (1..5, 5 the last), day-of-week mask
//   yearly:         day of the month, month, -
//   yearly-nth:     instance, day-of-week mask, month
// A weekly rule with interval 0 and mask 62 (Monday to Friday) means every weekday. A day of the
// month that a month lacks (the 31st, 29 February): that month has no occurrence, unless
// toMonthEnd puts it on the month's last day.
struct _Recurrence {
    RecurrenceType type;
    int first = 0;
    int second = 0;
    int third = 0;
    int weekStart = 1;       // the first day of the week of weekly rules, 0 Sunday; Monday by default
    int yearInterval = 0;    // the yearly rules' interval in years, 0 or 1 every year
    BOOL toMonthEnd = FALSE;
    BOOL untilFlag = FALSE;
    double endValue = 0.0;  // with the until flag the last date (OLE date); else the count, 0 no end
    // With the until flag, the end: local time of the series (a date alone at 23:59), or UTC with
    // untilUtc.
    FILETIME until{};
    BOOL untilUtc = FALSE;
};

// The reminder. The three texts belong to the component.
struct _Alarm {
    static constexpr int cchTrigger = 24;

    int set = 0;                         // 1 when the component has a reminder
    int minutesBefore = 0;               // relative to the start
    wchar_t trigger[cchTrigger] = {};    // an absolute reminder: the server's date-time text
    wchar_t *description = nullptr;
    wchar_t *xPropName = nullptr;        // one extra property of the reminder
    wchar_t *xPropValue = nullptr;
};

}  // namespace Korvex::Mail
