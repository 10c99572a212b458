// The named text attributes of a server contact: several values may share a name, kept in the
// order they were put; names are ordered by plain code-unit comparison (case-sensitive).
//   ContactAttributes attrs;
//   attrs.put(L"email", L"ann@x.test");
//   attrs.put(L"email", L"ann@y.test");     // a second value, never a replacement
//   attrs.get(L"email");                    // L"ann@x.test"
//   for (auto [it, end] = attrs.equal_range(L"email"); it != end; ++it) ...
#pragma once

#include <map>
#include <string>
#include <utility>

#include "KvxExports.h"

namespace Korvex::Mail {

class KVXRPC_API ContactAttributes {
public:
    using Map = std::multimap<std::wstring, std::wstring>;
    using const_iterator = Map::const_iterator;
    using iterator = const_iterator;
    using value_type = Map::value_type;

    // The first value put under the name, or null when there is none.
    const wchar_t *get(const wchar_t *name) const;
    const wchar_t *get(const std::wstring &name) const;
    // 0 when no entry has the name; else 1, or with nonEmpty set 1 only when the first value is
    // not empty.
    int contains(const wchar_t *name, int nonEmpty = 0) const;
    int contains(const std::wstring &name, int nonEmpty = 0) const;
    const_iterator find(const wchar_t *name) const;
    const_iterator find(const std::wstring &name) const;
    // Every value of the name, in the order they were put.
    std::pair<const_iterator, const_iterator> equal_range(const wchar_t *name) const;
    std::pair<const_iterator, const_iterator> equal_range(const std::wstring &name) const;

    // Adds a value after those already under the name. A null name or value adds nothing.
    void put(const wchar_t *name, const wchar_t *value);
    void put(const std::wstring &name, const std::wstring &value);

    size_t size() const;
    const_iterator begin() const;
    const_iterator end() const;

private:
    Map m_map;
};

}  // namespace Korvex::Mail
