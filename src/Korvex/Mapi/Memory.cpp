#include "Mapi/Memory.h"

#include <cstring>

namespace Korvex::Mapi {

IMalloc *Memory::_pMalloc = nullptr;
LPALLOCATEBUFFER Memory::_pAllocateBuffer = nullptr;
LPALLOCATEMORE Memory::_pAllocateMore = nullptr;
LPFREEBUFFER Memory::_pFreeBuffer = nullptr;

namespace {

template <class T>
void Store(T &member, T value, BOOL replace)
{
    if (replace || !member) {
        member = value;
    }
}

// A linked block (AllocateMore) when linked is set, else a block of its own.
HRESULT Allocate(ULONG bytes, bool linked, void *parent, void **block)
{
    return linked ? Memory::AllocateMore(bytes, parent, block) : Memory::AllocateBuffer(bytes, block);
}

template <class Char>
void CopyInto(Char *&target, const Char *source, bool linked, void *parent)
{
    target = nullptr;
    if (!source) {
        return;
    }
    const size_t bytes = (std::char_traits<Char>::length(source) + 1) * sizeof(Char);
    void *block = nullptr;
    if (FAILED(Allocate(static_cast<ULONG>(bytes), linked, parent, &block)) || !block) {
        return;
    }
    std::memcpy(block, source, bytes);
    target = static_cast<Char *>(block);
}

template <class Char>
Char *NewArray(ULONG count, bool linked, void *parent)
{
    if (count > ULONG_MAX / sizeof(Char)) {
        return nullptr;
    }
    void *block = nullptr;
    if (FAILED(Allocate(count * static_cast<ULONG>(sizeof(Char)), linked, parent, &block))) {
        return nullptr;
    }
    return static_cast<Char *>(block);
}

}  // namespace

void Memory::SetMemAllocRoutines(IMalloc *malloc, LPALLOCATEBUFFER allocateBuffer, LPALLOCATEMORE allocateMore,
                                 LPFREEBUFFER freeBuffer, BOOL replace)
{
    Store(_pMalloc, malloc, replace);
    Store(_pAllocateBuffer, allocateBuffer, replace);
    Store(_pAllocateMore, allocateMore, replace);
    Store(_pFreeBuffer, freeBuffer, replace);
}

bool Memory::AreMemAllocRoutinesSet()
{
    return _pAllocateBuffer && _pAllocateMore && _pFreeBuffer;
}

LPALLOCATEBUFFER Memory::GetAllocateBuffer() { return _pAllocateBuffer; }
LPALLOCATEMORE Memory::GetAllocateMore() { return _pAllocateMore; }
LPFREEBUFFER Memory::GetFreeBuffer() { return _pFreeBuffer; }

HRESULT Memory::AllocateBuffer(ULONG size, void **out)
{
    return _pAllocateBuffer(size, out);
}

HRESULT Memory::AllocateMore(ULONG size, void *parent, void **out)
{
    return _pAllocateMore(size, parent, out);
}

ULONG Memory::FreeBuffer(void *buffer)
{
    return _pFreeBuffer(buffer);
}

void Memory::FreeRows(SRowSet *rows)
{
    if (!rows) {
        return;
    }
    for (ULONG i = 0; i < rows->cRows; ++i) {
        FreeBuffer(rows->aRow[i].lpProps);
    }
    FreeBuffer(rows);
}

void Memory::FreeAdrList(ADRLIST *list)
{
    // An address list has the layout of a row set.
    FreeRows(reinterpret_cast<SRowSet *>(list));
}

wchar_t *Memory::new_WCHAR(ULONG count) { return NewArray<wchar_t>(count, false, nullptr); }
char *Memory::new_CHAR(ULONG count) { return NewArray<char>(count, false, nullptr); }
wchar_t *Memory::new_WCHAR(ULONG count, void *parent) { return NewArray<wchar_t>(count, true, parent); }
char *Memory::new_CHAR(ULONG count, void *parent) { return NewArray<char>(count, true, parent); }

void Memory::SafeDelete(wchar_t *text)
{
    if (text) {
        FreeBuffer(text);
    }
}

void Memory::SafeDelete(char *text)
{
    if (text) {
        FreeBuffer(text);
    }
}

void Memory::CopyString(wchar_t *&target, const wchar_t *source) { CopyInto(target, source, false, nullptr); }
void Memory::CopyString(char *&target, const char *source) { CopyInto(target, source, false, nullptr); }

void Memory::CopyStringMore(wchar_t *&target, const wchar_t *source, void *parent)
{
    CopyInto(target, source, true, parent);
}

void Memory::CopyStringMore(char *&target, const char *source, void *parent)
{
    CopyInto(target, source, true, parent);
}

}  // namespace Korvex::Mapi
