// A stream whose Stat claims a size and whose reads hand out fewer bytes in all ('b' each), then
// succeed with none; and a message that opens such a stream for every property.
//   ClaimingMessage message(0x100000002ULL, 0);   // more than 32 bits, nothing to read
//   converter(&message).AddNote(...);
#pragma once

#include <windows.h>
#include <objidl.h>

#include <algorithm>
#include <cstring>

#include "PropStub.h"

namespace Korvex::Test {

class ClaimingStream : public IStream {
public:
    ClaimingStream(ULONGLONG claimed, ULONG delivered) : m_claimed(claimed), m_left(delivered) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
            *object = static_cast<IStream *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG refs = --m_refs;
        if (refs == 0) {
            delete this;
        }
        return refs;
    }
    STDMETHODIMP Read(void *buffer, ULONG size, ULONG *read) override
    {
        const ULONG count = std::min(size, m_left);
        std::memset(buffer, 'b', count);
        m_left -= count;
        if (read) {
            *read = count;
        }
        return S_OK;
    }
    STDMETHODIMP Write(const void *, ULONG, ULONG *) override { return STG_E_ACCESSDENIED; }
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER *position) override
    {
        if (position) {
            position->QuadPart = 0;
        }
        return S_OK;
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    STDMETHODIMP CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG *stat, DWORD) override
    {
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = m_claimed;
        return S_OK;
    }
    STDMETHODIMP Clone(IStream **) override { return E_NOTIMPL; }

private:
    virtual ~ClaimingStream() = default;
    ULONGLONG m_claimed;
    ULONG m_left;
    ULONG m_refs = 1;
};

class ClaimingMessage : public MessageStub {
public:
    ClaimingMessage(ULONGLONG claimed, ULONG delivered) : m_claimed(claimed), m_delivered(delivered) {}

    STDMETHODIMP OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN *object) override
    {
        *object = new ClaimingStream(m_claimed, m_delivered);
        return S_OK;
    }

private:
    ULONGLONG m_claimed;
    ULONG m_delivered;
};

}  // namespace Korvex::Test
