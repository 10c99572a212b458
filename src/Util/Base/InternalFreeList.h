// A list of owned pointers: destroying the list deletes every element, then the nodes.
//   std::unique_ptr<InternalFreeList<Contact *>> contacts(Contact::CreateContactList(doc, true));
//   for (Contact *c : *contacts) ...
#pragma once

#include <list>

namespace Korvex::Util {

template <class T>
class InternalFreeList : public std::list<T> {
public:
    InternalFreeList() = default;
    InternalFreeList(const InternalFreeList &) = delete;
    InternalFreeList &operator=(const InternalFreeList &) = delete;
    virtual ~InternalFreeList()
    {
        for (T element : *this) {
            delete element;
        }
    }
};

}  // namespace Korvex::Util
