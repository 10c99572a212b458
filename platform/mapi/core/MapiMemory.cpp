// MAPI buffers: MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer over the process heap, and
// MAPI's default IMalloc.
#include <windows.h>
#include <mapix.h>
#include <mapiutil.h>

#include "BufferChain.h"

namespace {

struct ProcessHeapAllocator {
    static void *Alloc(size_t cb) { return ::HeapAlloc(::GetProcessHeap(), 0, cb); }
    static void Free(void *p) { ::HeapFree(::GetProcessHeap(), 0, p); }
};

using HeapChain = KvxMapi::BufferChain<ProcessHeapAllocator>;

}  // namespace

extern "C" SCODE WINAPI MAPIAllocateBuffer(ULONG cbSize, LPVOID *lppBuffer)
{
    return HeapChain::Allocate(cbSize, lppBuffer);
}

extern "C" SCODE WINAPI MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID *lppBuffer)
{
    return HeapChain::AllocateMore(cbSize, lpObject, lppBuffer);
}

extern "C" ULONG WINAPI MAPIFreeBuffer(LPVOID lpBuffer)
{
    return HeapChain::Free(lpBuffer);
}

STDAPI_(LPMALLOC) MAPIGetDefaultMalloc(VOID)
{
    // The task allocator is a process-wide object; MAPI hands it out without a reference.
    LPMALLOC malloc = nullptr;
    if (FAILED(::CoGetMalloc(MEMCTX_TASK, &malloc))) {
        return nullptr;
    }
    return malloc;
}
