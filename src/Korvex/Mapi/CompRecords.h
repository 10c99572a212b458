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
// A weekly rule with interval 0 and mask 62 (Monday to Friday) means every weekday.
struct _Recurrence {
    RecurrenceType type;
    int first = 0;
    int second = 0;
    int third = 0;
    BOOL untilFlag = FALSE;
    double endValue = 0.0;  // with the until flag the last date (OLE date); else the count, 0 no end
    FILETIME until{};       // with the until flag: the last date as local time at 23:59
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
