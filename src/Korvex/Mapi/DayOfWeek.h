// One day of the week as the bit the recurrence rules' day masks use.
#pragma once

#include "KvxExports.h"

namespace Korvex::Mail {

class KVXRPC_API DayOfWeek {
public:
    enum : int { SUNDAY = 1, MONDAY = 2, TUESDAY = 4, WEDNESDAY = 8, THURSDAY = 16, FRIDAY = 32, SATURDAY = 64 };

    DayOfWeek(int bit = SUNDAY) : m_bit(bit) {}

    bool operator==(const DayOfWeek &other) const { return m_bit == other.m_bit; }
    bool operator!=(const DayOfWeek &other) const { return m_bit != other.m_bit; }
    int GetDayOfWeekValue() const { return m_bit; }

    // "MO" to "SA" in any case; every other text, "SU" included, gives Sunday.
    static DayOfWeek FromString(const wchar_t *text);

private:
    int m_bit;
};

}  // namespace Korvex::Mail
