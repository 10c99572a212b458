#include "EmbeddedWrappers/IMSLogonEmbeddedWrapperImpl.h"

#include <mapicode.h>
#include <mapiguid.h>

#include "Errors/C_Exception.h"
#include "Logging/TraceVarArgs.h"

namespace Korvex::Store::Wrappers {

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\EmbeddedWrappers\\IMSLogonEmbeddedWrapperImpl.cpp";

template <class T>
T *Referenced(T *object)
{
    if (object) {
        object->AddRef();
    }
    return object;
}

}  // namespace

IMSLogonEmbeddedWrapperImpl::IMSLogonEmbeddedWrapperImpl(IMsgStore *store, IMSLogon *innerLogon, IMAPISupport *support)
    : m_store(Referenced(store)), m_innerLogon(Referenced(innerLogon)), m_support(Referenced(support))
{
}

IMSLogonEmbeddedWrapperImpl::~IMSLogonEmbeddedWrapperImpl()
{
    ReleaseMsgStoreWithHandler();
    m_support.Reset();
    m_innerLogon.Reset();
}

void IMSLogonEmbeddedWrapperImpl::ReleaseMsgStoreWithHandler()
{
    IMsgStore *store = m_store.Get();
    m_store.m_pHeld = nullptr;
    if (!store) {
        return;
    }
    try {
        store->Release();
    } catch (Util::C_Exception &e) {
        TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource,
                     L"Korvex::Store::Wrappers::IMSLogonEmbeddedWrapperImpl::ReleaseMsgStoreWithHandler", __LINE__,
                     false)(L"Exception handled. This is expected for the shutdown of embedded stores. %x",
                            static_cast<unsigned>(e.GetCode()));
    } catch (...) {
        TraceVarArgs(true, true, 0, Util::LogBits::Error, kSource,
                     L"Korvex::Store::Wrappers::IMSLogonEmbeddedWrapperImpl::ReleaseMsgStoreWithHandler", __LINE__,
                     false)(L"Exception handled. This is expected for the shutdown of embedded stores. %x", 0u);
    }
}

STDMETHODIMP IMSLogonEmbeddedWrapperImpl::QueryInterface(REFIID iid, void **out)
{
    if (!out) {
        return E_INVALIDARG;
    }
    if (iid == IID_IMSLogon || iid == IID_IUnknown) {
        *out = static_cast<IMSLogon *>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP IMSLogonEmbeddedWrapperImpl::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    return m_store ? m_store->GetLastError(hResult, ulFlags, lppMAPIError) : MAPI_E_INVALID_OBJECT;
}

STDMETHODIMP IMSLogonEmbeddedWrapperImpl::Logoff(ULONG *lpulFlags)
{
    return m_innerLogon ? m_innerLogon->Logoff(lpulFlags) : S_OK;
}

STDMETHODIMP IMSLogonEmbeddedWrapperImpl::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                                                    ULONG ulFlags, ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    return m_store ? m_store->OpenEntry(cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk)
                   : MAPI_E_INVALID_OBJECT;
}

STDMETHODIMP IMSLogonEmbeddedWrapperImpl::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2,
                                                          LPENTRYID lpEntryID2, ULONG ulFlags, ULONG *lpulResult)
{
    return m_store ? m_store->CompareEntryIDs(cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, ulFlags, lpulResult)
                   : MAPI_E_INVALID_OBJECT;
}

STDMETHODIMP IMSLogonEmbeddedWrapperImpl::Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                                                 LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection)
{
    return m_store ? m_store->Advise(cbEntryID, lpEntryID, ulEventMask, lpAdviseSink, lpulConnection)
                   : MAPI_E_INVALID_OBJECT;
}

STDMETHODIMP IMSLogonEmbeddedWrapperImpl::Unadvise(ULONG ulConnection)
{
    return m_store ? m_store->Unadvise(ulConnection) : MAPI_E_INVALID_OBJECT;
}

STDMETHODIMP IMSLogonEmbeddedWrapperImpl::OpenStatusEntry(LPCIID, ULONG, ULONG *, LPVOID *)
{
    return MAPI_E_NO_SUPPORT;
}

}  // namespace Korvex::Store::Wrappers
