// Date-time bodies: reading of current and obsolete forms, writing of the current form.
#include "mimepp/DateTime.h"

#include <cstdio>

#include "Lexer.h"

namespace mimepp {

namespace {

const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char *const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

struct ZoneName {
    const char *name;
    int minutes;
};

const ZoneName kZones[] = {
    {"UT", 0},         {"UTC", 0},        {"GMT", 0},        {"Z", 0},
    {"EST", -5 * 60},  {"EDT", -4 * 60},  {"CST", -6 * 60},  {"CDT", -5 * 60},
    {"MST", -7 * 60},  {"MDT", -6 * 60},  {"PST", -8 * 60},  {"PDT", -7 * 60},
};

long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int &year, int &month, int &day)
{
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = static_cast<long long>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

bool IsLeap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static const int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kLengths[m - 1];
}

long long FloorDiv(long long a, long long b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Skips white space, comments and the "-" some old writers put between day, month and year.
void SkipSeparators(const String &s, size_t &pos)
{
    for (;;) {
        Lexer::SkipCfws(s, pos);
        if (pos < s.length() && s[pos] == '-') {
            ++pos;
            continue;
        }
        return;
    }
}

bool ReadNumber(const String &s, size_t &pos, int maxDigits, int &value, int &digits)
{
    value = 0;
    digits = 0;
    while (pos < s.length() && Lexer::IsDigit(s[pos]) && digits < maxDigits) {
        value = value * 10 + (s[pos] - '0');
        ++digits;
        ++pos;
    }
    return digits > 0;
}

String ReadWord(const String &s, size_t &pos)
{
    size_t start = pos;
    while (pos < s.length() && Lexer::IsAlpha(s[pos])) {
        ++pos;
    }
    return s.substr(start, pos - start);
}

int MonthOf(const String &word)
{
    if (word.length() < 3) {
        return 0;
    }
    for (int m = 0; m < 12; ++m) {
        if (Strncasecmp(word, kMonths[m], 3) == 0) {
            return m + 1;
        }
    }
    return 0;
}

bool IsDayName(const String &word)
{
    if (word.length() < 3) {
        return false;
    }
    for (const char *d : kDays) {
        if (Strncasecmp(word, d, 3) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

DateTime::DateTime()
    : m_isValid(false), m_year(1970), m_month(1), m_day(1), m_hour(0), m_minute(0), m_second(0),
      m_zone(0)
{
}

DateTime::DateTime(const DateTime &other) = default;
DateTime::~DateTime() = default;

std::unique_ptr<FieldBody> DateTime::clone() const
{
    return std::make_unique<DateTime>(*this);
}

int DateTime::dayOfTheWeek() const
{
    long long days = DaysFromCivil(m_year, static_cast<unsigned>(m_month), static_cast<unsigned>(m_day));
    long long w = (days + 4) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

long long DateTime::asUnixTime() const
{
    if (!m_isValid) {
        return 0;
    }
    long long days = DaysFromCivil(m_year, static_cast<unsigned>(m_month), static_cast<unsigned>(m_day));
    return days * 86400 + m_hour * 3600 + m_minute * 60 + m_second - m_zone * 60LL;
}

void DateTime::setUnixTime(long long time, int zone)
{
    long long local = time + zone * 60LL;
    long long days = FloorDiv(local, 86400);
    long long rest = local - days * 86400;
    CivilFromDays(days, m_year, m_month, m_day);
    m_hour = static_cast<int>(rest / 3600);
    m_minute = static_cast<int>(rest / 60 % 60);
    m_second = static_cast<int>(rest % 60);
    m_zone = zone;
    m_isValid = true;
    setModified();
}

void DateTime::setValues(int year, int month, int day, int hour, int minute, int second, int zone)
{
    m_isValid = year >= 0 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
                day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
                minute <= 59 && second >= 0 && second <= 60 && zone > -100 * 60 && zone < 100 * 60;
    if (m_isValid) {
        m_year = year;
        m_month = month;
        m_day = day;
        m_hour = hour;
        m_minute = minute;
        m_second = second;
        m_zone = zone;
    }
    setModified();
}

void DateTime::parse()
{
    const String &s = m_string;
    m_isValid = false;
    markParsed();
    size_t pos = 0;
    Lexer::SkipCfws(s, pos);
    if (pos < s.length() && Lexer::IsAlpha(s[pos])) {
        size_t save = pos;
        String word = ReadWord(s, pos);
        if (!IsDayName(word)) {
            pos = save;
        } else {
            Lexer::SkipCfws(s, pos);
            if (pos < s.length() && s[pos] == ',') {
                ++pos;
            }
        }
    }
    SkipSeparators(s, pos);
    int day = 0;
    int digits = 0;
    if (!ReadNumber(s, pos, 2, day, digits)) {
        return;
    }
    SkipSeparators(s, pos);
    int month = MonthOf(ReadWord(s, pos));
    if (month == 0) {
        return;
    }
    SkipSeparators(s, pos);
    int year = 0;
    if (!ReadNumber(s, pos, 4, year, digits)) {
        return;
    }
    if (digits == 2) {
        year += year < 50 ? 2000 : 1900;
    } else if (digits == 3) {
        year += 1900;
    }
    Lexer::SkipCfws(s, pos);
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (!ReadNumber(s, pos, 2, hour, digits)) {
        return;
    }
    Lexer::SkipCfws(s, pos);
    if (pos >= s.length() || s[pos] != ':') {
        return;
    }
    ++pos;
    Lexer::SkipCfws(s, pos);
    if (!ReadNumber(s, pos, 2, minute, digits)) {
        return;
    }
    size_t save = pos;
    Lexer::SkipCfws(s, pos);
    if (pos < s.length() && s[pos] == ':') {
        ++pos;
        Lexer::SkipCfws(s, pos);
        if (!ReadNumber(s, pos, 2, second, digits)) {
            return;
        }
    } else {
        pos = save;
    }
    Lexer::SkipCfws(s, pos);
    int zone = 0;
    if (pos < s.length() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int hhmm = 0;
        if (!ReadNumber(s, pos, 4, hhmm, digits) || digits != 4 || hhmm % 100 > 59) {
            return;
        }
        zone = sign * (hhmm / 100 * 60 + hhmm % 100);
    } else if (pos < s.length() && Lexer::IsAlpha(s[pos])) {
        String name = ReadWord(s, pos);
        for (const ZoneName &z : kZones) {
            if (Strcasecmp(name, z.name) == 0) {
                zone = z.minutes;
                break;
            }
        }
    }
    m_isValid = month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
                hour <= 23 && minute <= 59 && second <= 60;
    if (m_isValid) {
        m_year = year;
        m_month = month;
        m_day = day;
        m_hour = hour;
        m_minute = minute;
        m_second = second;
        m_zone = zone;
    }
}

void DateTime::assemble()
{
    if (!m_isModified) {
        return;
    }
    if (m_isValid) {
        int z = m_zone < 0 ? -m_zone : m_zone;
        char text[64];
        std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02d%02d",
                      kDays[dayOfTheWeek()], m_day, kMonths[m_month - 1], m_year, m_hour, m_minute,
                      m_second, m_zone < 0 ? '-' : '+', z / 60, z % 60);
        m_string = text;
    }
    markParsed();
}

}  // namespace mimepp
