// A MAPI interface or buffer held for one scope.
#pragma once

#include "Mapi/Memory.h"

namespace Korvex::Sync {

// Owns one MAPI reference, or in HeldBuffer one MAPI buffer, and gives it up when the scope ends;
// copying is deleted because two holders would release the same pointer twice.
template <class T>
struct Held {
    T *p = nullptr;
    Held() = default;
    explicit Held(T *object) : p(object) {}
    ~Held()
    {
        if (p) {
            p->Release();
        }
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    // Overwrites p without releasing it, so call it only while p is null.
    T **Put() { return &p; }
    IUnknown **PutUnknown() { return reinterpret_cast<IUnknown **>(&p); }
};

template <class T>
struct HeldBuffer {
    T *p = nullptr;
    ~HeldBuffer()
    {
        if (p) {
            Mapi::Memory::FreeBuffer(p);
        }
    }
    HeldBuffer() = default;
    HeldBuffer(const HeldBuffer &) = delete;
    HeldBuffer &operator=(const HeldBuffer &) = delete;
};

}  // namespace Korvex::Sync
