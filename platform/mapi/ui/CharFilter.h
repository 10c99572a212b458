// The characters an edit of a display table accepts (DTBLEDIT's filter): "*" (or nothing) any
// character; otherwise the characters listed, where "a-z" is a range, within an optional pair of
// brackets, and a leading "~" inside them allows every character except those listed
// ("[0-9]", "[~ ]", "abc").
#pragma once

#include <string>

namespace KvxMapi::Ui {

class CharFilter {
public:
    explicit CharFilter(std::wstring filter);

    bool Any() const { return m_any; }
    bool Allows(wchar_t c) const;
    // The text without the characters the filter refuses.
    std::wstring Apply(const std::wstring &text) const;

private:
    bool m_any = false;
    bool m_negated = false;
    std::wstring m_set;  // pairs of range bounds
};

}  // namespace KvxMapi::Ui
