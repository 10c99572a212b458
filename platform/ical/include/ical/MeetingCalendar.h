// The VCALENDAR of a meeting message: method, organizer, attendees, times, summary, location, the
// meeting's UID and sequence, as one VEVENT.
//   MeetingEvent event;
//   event.method = MeetingCalendar::MethodOf(messageClass);
//   MeetingCalendar::ReadItem(message, event);   // times, summary, location, UID, sequence
//   event.organizer = {L"Alice", L"alice@example.com"};
//   std::string ics = MeetingCalendar::Text(event);
#pragma once

#include <windows.h>
#include <mapix.h>

#include <string>
#include <vector>

namespace KvxIcal {

struct CalendarPerson {
    std::wstring name;
    std::wstring smtp;   // empty: the person has no internet address
    ULONG type = MAPI_TO;  // MAPI_TO, MAPI_CC or MAPI_BCC (also resources)
};

struct MeetingEvent {
    std::string method;  // REQUEST, CANCEL or REPLY
    CalendarPerson organizer;
    std::vector<CalendarPerson> attendees;
    bool hasStart = false;
    bool hasEnd = false;
    FILETIME start{};
    FILETIME end{};
    std::wstring summary;
    std::wstring location;
    std::vector<BYTE> globalObjectId;
    bool hasSequence = false;
    LONG sequence = 0;
    FILETIME stamp{};  // DTSTAMP; zero means now
};

class MeetingCalendar {
public:
    // REQUEST, CANCEL or REPLY for the meeting message classes (any case); empty for others.
    static std::string MethodOf(const std::wstring &messageClass);
    // The item's subject, start, end, location, global object id and sequence; properties the
    // item lacks stay unset. Failures of the item are thrown as HResultError.
    static void ReadItem(IMAPIProp *item, MeetingEvent &event);
    // The calendar text, CR LF line ends, folded.
    static std::string Text(const MeetingEvent &event);
    // "mailto:" and the address, or "invalid:nomail" without one.
    static std::string CalAddress(const std::wstring &smtp);
    // "YYYYMMDDTHHMMSSZ".
    static std::string UtcTime(const FILETIME &time);
    static std::string Utf8(const std::wstring &text);
};

}  // namespace KvxIcal
