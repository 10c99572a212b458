// Linked MAPI buffers: a block from Allocate owns the blocks that AllocateMore links to it, and
// Free of the parent releases the whole tree. The raw allocator is a template parameter so that the
// chain can be driven by a counting allocator as well as the process heap.
#pragma once

#include <windows.h>
#include <mapicode.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace KvxMapi {

// RawAllocator: static void *Alloc(size_t); static void Free(void *).
template <class RawAllocator>
class BufferChain {
public:
    static SCODE Allocate(ULONG cb, void **out)
    {
        if (!out) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *out = nullptr;
        Header *h = NewBlock(cb, kParentMagic);
        if (!h) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        *out = Payload(h);
        return S_OK;
    }

    static SCODE AllocateMore(ULONG cb, void *parent, void **out)
    {
        if (!out) {
            return MAPI_E_INVALID_PARAMETER;
        }
        *out = nullptr;
        Header *p = HeaderOf(parent);
        if (!p) {
            return MAPI_E_INVALID_PARAMETER;
        }
        if (p->magic == kChildMagic) {
            // A child of a child belongs to the same root.
            p = p->root;
        }
        if (p->magic != kParentMagic) {
            return MAPI_E_INVALID_PARAMETER;
        }
        Header *h = NewBlock(cb, kChildMagic);
        if (!h) {
            return MAPI_E_NOT_ENOUGH_MEMORY;
        }
        h->root = p;
        Header *head = p->children.load(std::memory_order_relaxed);
        do {
            h->next = head;
        } while (!p->children.compare_exchange_weak(head, h, std::memory_order_release,
                                                    std::memory_order_relaxed));
        *out = Payload(h);
        return S_OK;
    }

    // Frees a root block and its children. Null is accepted; a linked child is left to its root.
    static ULONG Free(void *buffer)
    {
        if (!buffer) {
            return S_OK;
        }
        Header *h = HeaderOf(buffer);
        if (!h || h->magic == kChildMagic) {
            return S_OK;
        }
        if (h->magic != kParentMagic) {
            return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
        }
        Header *child = h->children.exchange(nullptr, std::memory_order_acquire);
        while (child) {
            Header *next = child->next;
            Release(child);
            child = next;
        }
        Release(h);
        return S_OK;
    }

    static bool IsBlock(const void *buffer)
    {
        const Header *h = HeaderOf(buffer);
        return h && (h->magic == kParentMagic || h->magic == kChildMagic);
    }

private:
    static constexpr ULONG kParentMagic = 0x4B564250;  // "KVBP"
    static constexpr ULONG kChildMagic = 0x4B564243;   // "KVBC"
    static constexpr ULONG kDeadMagic = 0x4B564244;

    struct alignas(16) Header {
        ULONG magic;
        Header *root;
        Header *next;
        std::atomic<Header *> children;
    };

    static Header *NewBlock(ULONG cb, ULONG magic)
    {
        void *raw = RawAllocator::Alloc(sizeof(Header) + static_cast<size_t>(cb));
        if (!raw) {
            return nullptr;
        }
        Header *h = new (raw) Header;
        h->magic = magic;
        h->root = nullptr;
        h->next = nullptr;
        h->children.store(nullptr, std::memory_order_relaxed);
        return h;
    }

    static void Release(Header *h)
    {
        h->magic = kDeadMagic;
        h->~Header();
        RawAllocator::Free(h);
    }

    static void *Payload(Header *h) { return reinterpret_cast<std::byte *>(h) + sizeof(Header); }

    static Header *HeaderOf(const void *p)
    {
        if (!p) {
            return nullptr;
        }
        return reinterpret_cast<Header *>(
            const_cast<std::byte *>(static_cast<const std::byte *>(p)) - sizeof(Header));
    }
};

}  // namespace KvxMapi
