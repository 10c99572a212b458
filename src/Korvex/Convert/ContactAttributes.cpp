/*
 * Keeps named text values in a sorted multimap and answers lookups from the first entry put under
 * a name. The pointer overloads deal with null, then build a string and hand over to the string
 * overloads, which do the work. Pointers and iterators handed out refer to the map's own nodes; a
 * later put leaves them valid, but they end with the object.
 */
#include "Convert/ContactAttributes.h"

namespace Korvex::Mail {

const wchar_t *ContactAttributes::get(const wchar_t *name) const
{
    return name ? get(std::wstring(name)) : nullptr;
}

const wchar_t *ContactAttributes::get(const std::wstring &name) const
{
    // A multimap's find may land on any of several equal keys; lower_bound is the first put.
    const_iterator it = m_map.lower_bound(name);
    // The position found may hold a greater key: with only "email" stored, a search for "city"
    // lands on "email", and this comparison rejects it.
    if (it == m_map.end() || it->first != name) {
        return nullptr;
    }
    return it->second.c_str();
}

int ContactAttributes::contains(const wchar_t *name, int nonEmpty) const
{
    return name ? contains(std::wstring(name), nonEmpty) : 0;
}

int ContactAttributes::contains(const std::wstring &name, int nonEmpty) const
{
    const wchar_t *value = get(name);
    if (!value) {
        return 0;
    }
    // Only the first value is examined: after putting "" and then "x" under one name, a nonEmpty
    // query gives 0.
    return (!nonEmpty || *value) ? 1 : 0;
}

ContactAttributes::const_iterator ContactAttributes::find(const wchar_t *name) const
{
    return name ? find(std::wstring(name)) : m_map.end();
}

ContactAttributes::const_iterator ContactAttributes::find(const std::wstring &name) const
{
    const_iterator it = m_map.lower_bound(name);
    return (it != m_map.end() && it->first == name) ? it : m_map.end();
}

std::pair<ContactAttributes::const_iterator, ContactAttributes::const_iterator>
ContactAttributes::equal_range(const wchar_t *name) const
{
    // The empty range lets a caller's loop run zero times without a null check of its own.
    if (!name) {
        return {m_map.end(), m_map.end()};
    }
    return equal_range(std::wstring(name));
}

std::pair<ContactAttributes::const_iterator, ContactAttributes::const_iterator>
ContactAttributes::equal_range(const std::wstring &name) const
{
    return m_map.equal_range(name);
}

void ContactAttributes::put(const wchar_t *name, const wchar_t *value)
{
    if (name && value) {
        put(std::wstring(name), std::wstring(value));
    }
}

void ContactAttributes::put(const std::wstring &name, const std::wstring &value)
{
    // A multimap inserts an equal key after the existing ones, which keeps put order.
    m_map.emplace(name, value);
}

size_t ContactAttributes::size() const
{
    return m_map.size();
}

ContactAttributes::const_iterator ContactAttributes::begin() const
{
    return m_map.begin();
}

ContactAttributes::const_iterator ContactAttributes::end() const
{
    return m_map.end();
}

}  // namespace Korvex::Mail
