// The three MAPI allocation routines an object was given, and helpers over them.
#pragma once

#include <windows.h>
#include <mapix.h>

namespace KvxMapi {

struct Allocators {
    ALLOCATEBUFFER *allocate = MAPIAllocateBuffer;
    ALLOCATEMORE *more = MAPIAllocateMore;
    FREEBUFFER *free = MAPIFreeBuffer;

    bool Valid() const { return allocate && more && free; }

    template <class T>
    SCODE Allocate(ULONG cb, T *&out) const
    {
        void *p = nullptr;
        SCODE sc = allocate(cb, &p);
        out = static_cast<T *>(p);
        return sc;
    }

    template <class T>
    SCODE More(ULONG cb, void *parent, T *&out) const
    {
        void *p = nullptr;
        SCODE sc = more(cb, parent, &p);
        out = static_cast<T *>(p);
        return sc;
    }
};

// Frees a buffer of the given allocators when the scope ends, unless released.
template <class T>
class ScopedMapiBuffer {
public:
    explicit ScopedMapiBuffer(const Allocators &a, T *p = nullptr) : m_alloc(a), m_p(p) {}
    ~ScopedMapiBuffer()
    {
        if (m_p) {
            m_alloc.free(m_p);
        }
    }
    ScopedMapiBuffer(const ScopedMapiBuffer &) = delete;
    ScopedMapiBuffer &operator=(const ScopedMapiBuffer &) = delete;
    T *Get() const { return m_p; }
    T **Out() { return &m_p; }
    T *operator->() const { return m_p; }
    T *Release()
    {
        T *p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    const Allocators &m_alloc;
    T *m_p;
};

}  // namespace KvxMapi
