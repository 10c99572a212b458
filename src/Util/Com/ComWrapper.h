// The logging COM wrapper around an inner interface pointer: ComWrapper<I, Iid1, ... Iid4> owns
// one reference on the inner object from construction to destruction, answers QueryInterface
// for IID_IUnknown and its four identifiers itself (unused places repeat IID_IUnknown) and passes
// every other identifier to the inner object, whose own answer the caller then gets. It is listed
// in g_OpenWrappers while it lives. The other methods of I are the derived class's: the
// forwarding wrappers pass them to Inner().
//   class IMessageWrapperImpl : public ComWrapper<IMessage, IID_IMessage, IID_IMAPIProp> { ... };
// A new wrapper has count 0; its creator calls AddRef once before handing it out.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "Com/COpenWrappers.h"
#include "Com/ComRefCounted.h"
#include "Com/IExitCleanup.h"
#include "Diagnostics/MapiValueText.h"
#include "Errors/C_Exception.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Util {

template <class I, const IID &Iid1, const IID &Iid2 = IID_IUnknown, const IID &Iid3 = IID_IUnknown,
          const IID &Iid4 = IID_IUnknown>
class ComWrapper : public ComRefCounted<I>, public IExitCleanup {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        CLogBlock block(LogBits::AreaMAPI, LogBits::FnIUnknown, L"Korvex::Util::ComWrapper::QueryInterface",
                        this->IdText());
        if (!out) {
            TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::ComWrapper::QueryInterface", __LINE__,
                         false)(L"this(%p) inner(%p) iid(%s) outptr(%p): out pointer is jacked", This(), m_pInner,
                                IIDString(iid), static_cast<void *>(out));
            return E_INVALIDARG;
        }
        if (iid == IID_IUnknown || iid == Iid1 || iid == Iid2 || iid == Iid3 || iid == Iid4) {
            *out = static_cast<I *>(this);
            Comment()(L"this(%p) inner(%p) iid(%s): success", This(), m_pInner, IIDString(iid));
            this->AddRef();
            return S_OK;
        }
        if (!m_pInner) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        HRESULT hr = m_pInner->QueryInterface(iid, out);
        if (SUCCEEDED(hr)) {
            Comment()(L"this(%p) inner(%p) iid(%s): unknown handled by inner as %p", This(), m_pInner, IIDString(iid),
                      *out);
        } else {
            Comment()(L"this(%p) inner(%p) iid(%s): unknown returning hr(%x)", This(), m_pInner, IIDString(iid),
                      static_cast<unsigned>(hr));
        }
        return hr;
    }

    // IExitCleanup. A wrapper still open at exit is only reported, never released.
    HRESULT OnExitProcess() override
    {
        CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, L"Korvex::Util::ComWrapper::OnExitProcess",
                        std::wstring());
        return S_OK;
    }
    const wchar_t *GetObjID() override { return this->GetIdText(); }
    // Read by adding and releasing one reference; 0 when the wrapper holds no inner object.
    int GetInnerRefCount() override
    {
        if (!m_pInner) {
            return 0;
        }
        m_pInner->AddRef();
        return static_cast<int>(m_pInner->Release());
    }
    int GetOuterRefCount() override { return static_cast<int>(this->m_lRefCount); }

protected:
    // With addRef clear the wrapper takes over the caller's reference on the inner object.
    ComWrapper(I *inner, BOOL addRef) : m_pInner(inner)
    {
        CLogBlock block(LogBits::AreaMAPI, LogBits::FnIUnknown, L"Korvex::Util::ComWrapper::ComWrapper",
                        this->IdText());
        if (addRef && m_pInner) {
            ULONG innerCount = m_pInner->AddRef();
            Comment()(L"ctor this(%p) inner(%p) thiscount(%ul) innercount(%ul)", This(), m_pInner, OuterCount(),
                      static_cast<unsigned>(innerCount));
        } else {
            Comment()(L"ctor this(%p) inner(%p) thiscount(%ul)", This(), m_pInner, OuterCount());
        }
        g_OpenWrappers.AddWrapper(static_cast<IExitCleanup *>(this));
    }

    // Releases the one reference on the inner object. A C++ exception from the inner Release is
    // logged and swallowed; a translated structured exception is raised again as the structured
    // exception it came from, for the nearest guarded boundary (GuardedCall) to turn into its error.
    ~ComWrapper() override
    {
        g_OpenWrappers.RemoveWrapper(static_cast<IExitCleanup *>(this));
        if (!m_pInner) {
            Comment()(L"dtor this(%p) thiscount(%ul) inner is empty or freed earlier", This(), OuterCount());
            return;
        }
        I *inner = m_pInner;
        unsigned remaining = 0;
        bool reraise = false;
        C_Exception translated(0, nullptr);
        try {
            inner->AddRef();
            remaining = static_cast<unsigned>(inner->Release()) - 1u;
            if (remaining >= 1000u) {
                TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::ComWrapper::~ComWrapper", __LINE__,
                             false)(L"Bad inner ref count: %d", static_cast<int>(remaining));
            }
            Comment()(L"dtor this(%p) inner(%p) thiscount(%ul) innercount(%ul)", This(), inner, OuterCount(), remaining);
            m_pInner = nullptr;
            inner->Release();
        } catch (C_Exception &e) {
            translated = e;
            reraise = true;
        } catch (...) {
            TraceVarArgs(true, true, 0, LogBits::Error, kSource, L"Korvex::Util::ComWrapper::~ComWrapper", __LINE__,
                         false)(L"dtor this(%p) inner(%p) thiscount(%ul) innercount(%ul) ERROR - Exception thrown.",
                                This(), inner, OuterCount(), remaining);
        }
        if (reraise) {
            RaiseOriginalException(translated);
        }
    }

    I *Inner() const { return m_pInner; }

    I *m_pInner;

private:
    // The source text of this file's log lines; it stays when the file moves.
    static constexpr const wchar_t *kSource = L"src\\include\\ComWrapper.h";

    static TraceVarArgs Comment()
    {
        return TraceVarArgs(true, false, LogBits::AreaMAPI, LogBits::CmntIUnknown, nullptr, nullptr, 0, false);
    }
    void *This() { return static_cast<I *>(this); }
    unsigned OuterCount() const { return static_cast<unsigned>(this->m_lRefCount); }
};

}  // namespace Korvex::Util
