// The one place MAPI buffers are made and freed. The host's entry point hands over MAPI's
// allocators once (SetMemAllocRoutines); every deliverable then allocates through this class.
//   Blocks from AllocateBuffer, new_WCHAR(n), new_CHAR(n) and CopyString: freed by their holder.
//   Blocks from AllocateMore, new_WCHAR(n, parent), new_CHAR(n, parent) and CopyStringMore: freed
//   with their parent, never on their own.
//   Row sets and address lists: FreeRows / FreeAdrList.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapix.h>

#include <cstddef>
#include <new>
#include <string>

#include "KvxExports.h"

namespace Korvex::Mapi {

class KVXRPC_API Memory {
public:
    Memory() = delete;

    // replace false keeps every routine already set (a later host never displaces the first).
    static void SetMemAllocRoutines(IMalloc *malloc, LPALLOCATEBUFFER allocateBuffer, LPALLOCATEMORE allocateMore,
                                    LPFREEBUFFER freeBuffer, BOOL replace);
    // The three routines are set (the IMalloc is not asked).
    static bool AreMemAllocRoutinesSet();

    static LPALLOCATEBUFFER GetAllocateBuffer();
    static LPALLOCATEMORE GetAllocateMore();
    static LPFREEBUFFER GetFreeBuffer();

    // Thin forwarders: the routines' results unchanged. Not to be called before the hand-over.
    static HRESULT AllocateBuffer(ULONG size, void **out);
    static HRESULT AllocateMore(ULONG size, void *parent, void **out);
    static ULONG FreeBuffer(void *buffer);

    // Each row's values, then the set; null is ignored.
    static void FreeRows(SRowSet *rows);
    static void FreeAdrList(ADRLIST *list);

    // Null when the allocation fails.
    static wchar_t *new_WCHAR(ULONG count);
    static char *new_CHAR(ULONG count);
    static wchar_t *new_WCHAR(ULONG count, void *parent);
    static char *new_CHAR(ULONG count, void *parent);

    static void SafeDelete(wchar_t *text);
    static void SafeDelete(char *text);

    // A null source, or a failed allocation, leaves the target null.
    static void CopyString(wchar_t *&target, const wchar_t *source);
    static void CopyString(char *&target, const char *source);
    static void CopyStringMore(wchar_t *&target, const wchar_t *source, void *parent);
    static void CopyStringMore(char *&target, const char *source, void *parent);

private:
    static IMalloc *_pMalloc;
    static LPALLOCATEBUFFER _pAllocateBuffer;
    static LPALLOCATEMORE _pAllocateMore;
    static LPFREEBUFFER _pFreeBuffer;
};

// A standard allocator over MAPI buffers, so that strings and vectors can cross between the
// deliverables and be freed by whichever one drops them.
template <class T>
struct MapiAllocator {
    using value_type = T;

    MapiAllocator() noexcept = default;
    template <class U>
    MapiAllocator(const MapiAllocator<U> &) noexcept
    {
    }

    T *allocate(std::size_t count)
    {
        if (count > static_cast<std::size_t>(ULONG_MAX) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        void *block = nullptr;
        if (FAILED(Memory::AllocateBuffer(static_cast<ULONG>(count * sizeof(T)), &block)) || !block) {
            throw std::bad_alloc();
        }
        return static_cast<T *>(block);
    }
    void deallocate(T *block, std::size_t) noexcept { Memory::FreeBuffer(block); }

    template <class U>
    bool operator==(const MapiAllocator<U> &) const noexcept
    {
        return true;
    }
};

using MapiWString = std::basic_string<wchar_t, std::char_traits<wchar_t>, MapiAllocator<wchar_t>>;

}  // namespace Korvex::Mapi
