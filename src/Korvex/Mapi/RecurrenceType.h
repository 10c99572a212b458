// The kind of a component's recurrence rule.
#pragma once

namespace Korvex::Mail {

class RecurrenceType {
public:
    enum Value {
        Daily = 0,
        MonthlyByDay = 1,     // on a day of the month
        MonthlyByWeekday = 2, // on the nth weekday
        Weekly = 3,
        YearlyByDay = 4,      // on a day of a month
        YearlyByWeekday = 5,  // on the nth weekday of a month
    };

    RecurrenceType(Value value = Daily) : m_value(value) {}

    bool operator==(const RecurrenceType &other) const { return m_value == other.m_value; }
    bool operator!=(const RecurrenceType &other) const { return m_value != other.m_value; }
    bool operator==(Value value) const { return m_value == value; }
    bool operator!=(Value value) const { return m_value != value; }
    Value GetRecurrenceTypeValue() const { return m_value; }
    operator Value() const { return m_value; }

private:
    Value m_value;
};

}  // namespace Korvex::Mail
