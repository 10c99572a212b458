#include "Mapi/DayOfWeek.h"

#include <wchar.h>

namespace Korvex::Mail {

DayOfWeek DayOfWeek::FromString(const wchar_t *text)
{
    static const struct {
        const wchar_t *text;
        int bit;
    } days[] = {{L"MO", MONDAY}, {L"TU", TUESDAY}, {L"WE", WEDNESDAY}, {L"TH", THURSDAY}, {L"FR", FRIDAY},
                {L"SA", SATURDAY}};
    for (const auto &day : days) {
        if (text && _wcsicmp(text, day.text) == 0) {
            return DayOfWeek(day.bit);
        }
    }
    return DayOfWeek(SUNDAY);
}

}  // namespace Korvex::Mail
