// The common body of the scoped holders: one pointer, freed by the holder's Free policy at the
// end of the scope, when another pointer is attached, and at Reset. Freeing a null pointer is
// never asked of the policy. The layout is the empty NonCopyable base, then the pointer: holders
// are passed by reference between the modules.
#pragma once

#include "NonCopyable.h"

namespace Korvex::Util {

template <class T, class Free>
struct ScopedPointer : NonCopyable {
    ScopedPointer() = default;
    explicit ScopedPointer(T *held) : m_pHeld(held) {}
    ~ScopedPointer() { FreeHeld(m_pHeld); }

    // Takes the pointer over (no reference or copy is made) and frees the one held before.
    void Attach(T *held)
    {
        T *old = m_pHeld;
        m_pHeld = held;
        FreeHeld(old);
    }
    void Reset(T *held = nullptr) { Attach(held); }
    // Frees what is held and gives the address an out-parameter fills:
    //   node->get_firstChild(child.Out());
    T **Out()
    {
        Reset();
        return &m_pHeld;
    }

    T *Get() const { return m_pHeld; }
    T *operator->() const { return m_pHeld; }
    explicit operator bool() const { return m_pHeld != nullptr; }

    T *m_pHeld = nullptr;

private:
    static void FreeHeld(T *held)
    {
        if (held) {
            Free::Apply(held);
        }
    }
};

}  // namespace Korvex::Util
