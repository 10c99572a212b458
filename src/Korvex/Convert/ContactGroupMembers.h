// The members of a server contact group, in the order they were put: a type character ('C'
// contact, 'G' GAL entry, 'I' inline address) and its value.
//   ContactGroupMembers members;
//   members.put(L'I', L"Ann Doe <ann@x.test>");
//   for (const ContactGroupMembers::Member &m : members) ... m.type, m.value
#pragma once

#include <string>
#include <vector>

#include "KvxExports.h"

namespace Korvex::Mail {

class KVXRPC_API ContactGroupMembers {
public:
    struct Member {
        wchar_t type;
        std::wstring value;
    };
    using List = std::vector<Member>;
    using const_iterator = List::const_iterator;
    using iterator = const_iterator;

    // Appends a member; a type of 0 or a null value adds nothing (an empty value is kept).
    void put(wchar_t type, const wchar_t *value);
    void put(wchar_t type, const std::wstring &value);

    size_t size() const;
    const_iterator begin() const;
    const_iterator end() const;

private:
    List m_members;
};

}  // namespace Korvex::Mail
