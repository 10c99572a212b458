// VPropertyList::Parse of iCalendar text at 1,000 and 100,000 lines (events with folded
// descriptions and quoted attendee names): the cost per line must stay flat, within 1.5x. Each
// figure is the best of a few runs.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "Convert/VPropertyList.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;

// About the given number of physical lines of calendar text, and the count it really has.
std::string CalendarText(size_t lines, size_t &count)
{
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    count = 2;
    for (unsigned event = 0; count + 9 < lines; ++event) {
        char line[160];
        text += "BEGIN:VEVENT\r\n";
        std::snprintf(line, sizeof line, "UID:%08u-0000-4000-8000-%012u\r\n", event, event * 7u);
        text += line;
        text += "DTSTART;TZID=\"Europe/Berlin\":20240305T090000\r\n";
        std::snprintf(line, sizeof line,
                      "ATTENDEE;CN=\"Doe; Ann %u\";ROLE=REQ-PARTICIPANT;RSVP=TRUE:mailto:ann%u@x.test\r\n", event, event);
        text += line;
        text += "DESCRIPTION:A weekly meeting about the state of the project\\, with notes fr\r\n"
                " om the last one and the plan for the next\\; everyone brings their list\r\n"
                " of open points.\r\n";
        text += "SUMMARY:Weekly\r\nSTATUS:CONFIRMED\r\nEND:VEVENT\r\n";
        count += 10;
    }
    text += "END:VCALENDAR\r\n";
    count += 1;
    return text;
}

// Best nanoseconds per line, or -1 when the text does not parse to the expected properties.
double ParseNanosecondsPerLine(size_t lines)
{
    size_t count = 0;
    const std::string text = CalendarText(lines, count);
    const size_t passes = std::max<size_t>(1, 200000 / count);
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        for (size_t pass = 0; pass < passes; ++pass) {
            IcalVcard::VPropertyList list;
            if (FAILED(list.Parse(text)) || list.Properties().size() != count - 2 * (count - 3) / 10) {
                return -1;
            }
        }
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                                  (static_cast<double>(passes) * count));
    }
    return best;
}

}  // namespace

int wmain()
{
    const double small = ParseNanosecondsPerLine(1000);
    const double large = ParseNanosecondsPerLine(100000);
    std::printf("VPropertyList::Parse: %.0f ns per line at 1k lines, %.0f ns at 100k\n", small, large);
    const double ratio = large / small;
    const bool flat = small > 0 && large > 0 && ratio < 1.5;
    std::printf("ratio 100k/1k: %.2f (%s)\n", ratio, flat ? "flat" : "NOT FLAT");
    return flat ? 0 : 2;
}
