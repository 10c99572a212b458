// The body of a Date field: an RFC 5322 date-time, obsolete forms included.
#pragma once

#include "mimepp/FieldBody.h"

namespace mimepp {

// Reads "[Day,] D Mon YYYY HH:MM[:SS] zone" with comments and white space anywhere, two- and
// three-digit years (two digits below 50 are 20xx, others 19xx; three digits add 1900), names of
// zones (UT, GMT, EST/EDT, CST/CDT, MST/MDT, PST/PDT; military letters and unknown names count
// as UTC) and a missing zone (UTC). A text that does not read as a date is not valid.
class MIMEPP_API DateTime : public FieldBody {
public:
    DateTime();
    DateTime(const DateTime &other);
    ~DateTime() override;
    std::unique_ptr<FieldBody> clone() const override;

    bool isValid() const { return m_isValid; }
    int year() const { return m_year; }
    int month() const { return m_month; }  // 1 to 12
    int day() const { return m_day; }
    int hour() const { return m_hour; }
    int minute() const { return m_minute; }
    int second() const { return m_second; }
    int zone() const { return m_zone; }     // minutes east of UTC
    int dayOfTheWeek() const;               // 0 = Sunday

    // Seconds since 1970-01-01 00:00 UTC; 0 when not valid.
    long long asUnixTime() const;
    // The time shown in the given zone (minutes east of UTC).
    void setUnixTime(long long time, int zone = 0);
    // Values out of range leave the date not valid.
    void setValues(int year, int month, int day, int hour, int minute, int second, int zone);

    void parse() override;
    // Written as "Tue, 1 Jul 2003 10:52:37 +0200"; a date that is not valid keeps its text.
    void assemble() override;

private:
    bool m_isValid;
    int m_year, m_month, m_day, m_hour, m_minute, m_second, m_zone;
};

}  // namespace mimepp
