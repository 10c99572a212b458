// A COM object for the wrapper and holder tests that counts its references and never frees
// itself, so that a test can read the count after the last release (also below zero). It
// answers ISequentialStream, IPersist and IUnknown; its Release can be made to throw.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <functional>

namespace Korvex::Test {

class CountingObject : public ISequentialStream, public IPersist {
public:
    explicit CountingObject(LONG count = 1) : m_count(count) {}
    virtual ~CountingObject() = default;

    LONG Count() const { return m_count; }
    // Runs inside every Release, after the count went down.
    void OnRelease(std::function<void()> action) { m_onRelease = std::move(action); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (!out) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IID_ISequentialStream) {
            *out = static_cast<ISequentialStream *>(this);
        } else if (iid == IID_IPersist) {
            *out = static_cast<IPersist *>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_count)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG count = InterlockedDecrement(&m_count);
        if (m_onRelease) {
            m_onRelease();
        }
        return static_cast<ULONG>(count);
    }

    HRESULT STDMETHODCALLTYPE Read(void *, ULONG, ULONG *read) override
    {
        if (read) {
            *read = 7;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void *, ULONG, ULONG *) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID *) override { return E_NOTIMPL; }

private:
    volatile LONG m_count;
    std::function<void()> m_onRelease;
};

}  // namespace Korvex::Test
