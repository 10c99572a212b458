// The common part of the item model's status values: one value of a small enumeration, read from
// and written as the server's text. The derived class names its table of texts (Texts()) and its
// value getter; a text matching no entry, ignoring case, gives the Unknown value.
//   class BusyStatus : public TextEnum<BusyStatus, 4, 2, 2> { ... };
//   BusyStatus::FromString(L"b").ToString()  // L"B"
#pragma once

#include <wchar.h>

namespace Korvex::Mail {

template <class Derived, int Count, int Unknown, int Default>
class TextEnum {
public:
    TextEnum(int value = Default) : m_value(value) {}

    bool operator==(const TextEnum &other) const { return m_value == other.m_value; }
    bool operator!=(const TextEnum &other) const { return m_value != other.m_value; }

    // The first entry equal to the text ignoring case; the Unknown value for none (or null).
    static Derived FromString(const wchar_t *text)
    {
        for (int i = 0; text && i < Count; ++i) {
            if (_wcsicmp(text, Derived::Texts()[i]) == 0) {
                return Derived(i);
            }
        }
        return Derived(Unknown);
    }
    // A value outside the table is written as the Unknown value's text.
    const wchar_t *ToString() const { return Derived::Texts()[m_value >= 0 && m_value < Count ? m_value : Unknown]; }

protected:
    int m_value;
};

}  // namespace Korvex::Mail
