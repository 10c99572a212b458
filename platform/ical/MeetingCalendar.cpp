#include "ical/MeetingCalendar.h"

#include "ical/ICalWriter.h"

#include "common/HResultError.h"

#include <climits>
#include <cstdio>
#include <cwctype>

namespace KvxIcal {

namespace {

// {00062002-0000-0000-C000-000000000046}
const GUID kPsetidAppointment = {0x00062002, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {6ED8DA90-450B-101B-98DA-00AA003F1305}
const GUID kPsetidMeeting = {0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05}};

constexpr LONG kLidSequence = 0x8201;
constexpr LONG kLidLocation = 0x8208;
constexpr LONG kLidStart = 0x820D;
constexpr LONG kLidEnd = 0x820E;
constexpr LONG kLidGlobalObjectId = 0x0003;

template <class T>
struct MapiBuffer {
    T *p = nullptr;
    ~MapiBuffer() { MAPIFreeBuffer(p); }
};

std::wstring Lower(std::wstring text)
{
    for (wchar_t &c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return text;
}

std::string Hex(const std::vector<BYTE> &bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (BYTE b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

const char *RoleOf(ULONG type)
{
    return type == MAPI_TO ? "REQ-PARTICIPANT" : type == MAPI_CC ? "OPT-PARTICIPANT" : "NON-PARTICIPANT";
}

}  // namespace

std::string MeetingCalendar::MethodOf(const std::wstring &messageClass)
{
    const std::wstring c = Lower(messageClass);
    const std::wstring base = L"ipm.schedule.meeting.";
    if (c.compare(0, base.size(), base) != 0) {
        return std::string();
    }
    const std::wstring rest = c.substr(base.size());
    auto is = [&](const wchar_t *kind) {
        const std::wstring k = kind;
        return rest.compare(0, k.size(), k) == 0 && (rest.size() == k.size() || rest[k.size()] == L'.');
    };
    if (is(L"request")) {
        return "REQUEST";
    }
    if (is(L"canceled")) {
        return "CANCEL";
    }
    if (is(L"resp.pos") || is(L"resp.neg") || is(L"resp.tent")) {
        return "REPLY";
    }
    return std::string();
}

std::string MeetingCalendar::Utf8(const std::wstring &text)
{
    if (text.empty() || text.size() > INT_MAX / 4) {
        return std::string();
    }
    const int n = static_cast<int>(text.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), n, out.data(), bytes, nullptr, nullptr);
    }
    return out;
}

std::string MeetingCalendar::CalAddress(const std::wstring &smtp)
{
    return smtp.empty() ? std::string("invalid:nomail") : "mailto:" + Utf8(smtp);
}

std::string MeetingCalendar::UtcTime(const FILETIME &time)
{
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(&time, &st)) {
        return "19700101T000000Z";
    }
    char text[24];
    snprintf(text, sizeof text, "%04u%02u%02uT%02u%02u%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
             st.wSecond);
    return text;
}

void MeetingCalendar::ReadItem(IMAPIProp *item, MeetingEvent &event)
{
    const struct {
        const GUID *set;
        LONG id;
        ULONG type;
    } named[] = {{&kPsetidAppointment, kLidStart, PT_SYSTIME},
                 {&kPsetidAppointment, kLidEnd, PT_SYSTIME},
                 {&kPsetidAppointment, kLidLocation, PT_UNICODE},
                 {&kPsetidAppointment, kLidSequence, PT_LONG},
                 {&kPsetidMeeting, kLidGlobalObjectId, PT_BINARY}};
    constexpr ULONG kNamed = sizeof named / sizeof named[0];
    MAPINAMEID names[kNamed];
    LPMAPINAMEID pointers[kNamed];
    for (ULONG i = 0; i < kNamed; ++i) {
        names[i].lpguid = const_cast<GUID *>(named[i].set);
        names[i].ulKind = MNID_ID;
        names[i].Kind.lID = named[i].id;
        pointers[i] = &names[i];
    }
    MapiBuffer<SPropTagArray> ids;
    const HRESULT namedHr = item->GetIDsFromNames(kNamed, pointers, 0, &ids.p);
    SizedSPropTagArray(kNamed + 1, tags);
    tags.cValues = 1;
    tags.aulPropTag[0] = PR_SUBJECT_W;
    if (SUCCEEDED(namedHr) && ids.p != nullptr && ids.p->cValues == kNamed) {
        for (ULONG i = 0; i < kNamed; ++i) {
            const ULONG tag = ids.p->aulPropTag[i];
            tags.aulPropTag[tags.cValues++] =
                PROP_TYPE(tag) == PT_ERROR ? PROP_TAG(PT_ERROR, PROP_ID_NULL) : PROP_TAG(named[i].type, PROP_ID(tag));
        }
    }
    ULONG count = 0;
    MapiBuffer<SPropValue> values;
    const HRESULT hr = item->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values.p);
    KvxPlatform::HResultError::Check(hr);
    for (ULONG i = 0; i < count && values.p != nullptr; ++i) {
        const SPropValue &v = values.p[i];
        if (PROP_TYPE(v.ulPropTag) == PT_ERROR) {
            continue;
        }
        if (i == 0) {
            event.summary = v.Value.lpszW;
            continue;
        }
        switch (named[i - 1].id) {
        case kLidStart:
            event.start = v.Value.ft;
            event.hasStart = true;
            break;
        case kLidEnd:
            event.end = v.Value.ft;
            event.hasEnd = true;
            break;
        case kLidLocation:
            event.location = v.Value.lpszW;
            break;
        case kLidSequence:
            event.sequence = v.Value.l;
            event.hasSequence = true;
            break;
        default:
            event.globalObjectId.assign(v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb);
        }
    }
}

std::string MeetingCalendar::Text(const MeetingEvent &event)
{
    ICalWriter w;
    w.Begin("VCALENDAR");
    w.Line("PRODID", {}, "-//Korvex//Converter Session//EN");
    w.Line("VERSION", {}, "2.0");
    w.Line("METHOD", {}, event.method.empty() ? std::string("REQUEST") : event.method);
    w.Begin("VEVENT");
    ICalWriter::Params organizer;
    if (!event.organizer.name.empty()) {
        organizer.emplace_back("CN", Utf8(event.organizer.name));
    }
    if (!event.organizer.name.empty() || !event.organizer.smtp.empty()) {
        w.Line("ORGANIZER", organizer, CalAddress(event.organizer.smtp));
    }
    for (const CalendarPerson &a : event.attendees) {
        ICalWriter::Params params;
        if (!a.name.empty()) {
            params.emplace_back("CN", Utf8(a.name));
        }
        params.emplace_back("ROLE", RoleOf(a.type));
        params.emplace_back("RSVP", "TRUE");
        w.Line("ATTENDEE", params, CalAddress(a.smtp));
    }
    if (event.hasStart) {
        w.Line("DTSTART", {}, UtcTime(event.start));
    }
    if (event.hasEnd) {
        w.Line("DTEND", {}, UtcTime(event.end));
    }
    w.Text("SUMMARY", Utf8(event.summary));
    if (!event.location.empty()) {
        w.Text("LOCATION", Utf8(event.location));
    }
    if (!event.globalObjectId.empty()) {
        w.Line("UID", {}, Hex(event.globalObjectId));
    }
    if (event.hasSequence) {
        w.Line("SEQUENCE", {}, std::to_string(event.sequence));
    }
    FILETIME stamp = event.stamp;
    if (stamp.dwLowDateTime == 0 && stamp.dwHighDateTime == 0) {
        GetSystemTimeAsFileTime(&stamp);
    }
    w.Line("DTSTAMP", {}, UtcTime(stamp));
    w.End("VEVENT");
    w.End("VCALENDAR");
    return w.Str();
}

}  // namespace KvxIcal
