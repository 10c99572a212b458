// Owns one object made with new and deletes it at the end of the scope (through the virtual
// destructor of a polymorphic type).
#pragma once

#include "ScopedPointer.h"

namespace Korvex::Util {

struct DeleteObject {
    template <class T>
    static void Apply(T *held)
    {
        delete held;
    }
};

template <class T>
struct ScopedObject : ScopedPointer<T, DeleteObject> {
    using ScopedPointer<T, DeleteObject>::ScopedPointer;
    T &operator*() const { return *this->m_pHeld; }
};

}  // namespace Korvex::Util
