#include "CharFilter.h"

namespace KvxMapi::Ui {

CharFilter::CharFilter(std::wstring filter)
{
    if (filter.empty() || filter == L"*") {
        m_any = true;
        return;
    }
    if (filter.size() >= 2 && filter.front() == L'[' && filter.back() == L']') {
        filter = filter.substr(1, filter.size() - 2);
        if (!filter.empty() && filter.front() == L'~') {
            m_negated = true;
            filter.erase(0, 1);
        }
    }
    for (size_t i = 0; i < filter.size(); ++i) {
        const wchar_t low = filter[i];
        wchar_t high = low;
        if (i + 2 < filter.size() && filter[i + 1] == L'-') {
            high = filter[i + 2];
            i += 2;
        }
        m_set.push_back(low);
        m_set.push_back(high);
    }
}

bool CharFilter::Allows(wchar_t c) const
{
    if (m_any) {
        return true;
    }
    bool listed = false;
    for (size_t i = 0; i + 1 < m_set.size() && !listed; i += 2) {
        listed = c >= m_set[i] && c <= m_set[i + 1];
    }
    return listed != m_negated;
}

std::wstring CharFilter::Apply(const std::wstring &text) const
{
    std::wstring out;
    for (wchar_t c : text) {
        if (Allows(c)) {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace KvxMapi::Ui
