/*
 * Appends typed members to a vector and gives read-only iteration over it; a further put may
 * reallocate the vector, which invalidates iterators and member references taken before.
 */
#include "Convert/ContactGroupMembers.h"

namespace Korvex::Mail {

void ContactGroupMembers::put(wchar_t type, const wchar_t *value)
{
    if (type && value) {
        m_members.push_back(Member{type, value});
    }
}

void ContactGroupMembers::put(wchar_t type, const std::wstring &value)
{
    if (type) {
        m_members.push_back(Member{type, value});
    }
}

size_t ContactGroupMembers::size() const
{
    return m_members.size();
}

ContactGroupMembers::const_iterator ContactGroupMembers::begin() const
{
    return m_members.begin();
}

ContactGroupMembers::const_iterator ContactGroupMembers::end() const
{
    return m_members.end();
}

}  // namespace Korvex::Mail
