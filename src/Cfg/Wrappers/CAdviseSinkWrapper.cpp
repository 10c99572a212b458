#include "Wrappers/CAdviseSinkWrapper.h"

#include <mapitags.h>
#include <mapiutil.h>

namespace {

// {0000010F-0000-0000-C000-000000000046}
const IID kIidAdviseSink = {0x0000010F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

}  // namespace

CAdviseSinkWrapper::CAdviseSinkWrapper(IMAPIAdviseSink *inner) : m_pInner(inner) {}

STDMETHODIMP CAdviseSinkWrapper::QueryInterface(REFIID riid, LPVOID *ppvObj)
{
    HRESULT hr = m_pInner->QueryInterface(riid, ppvObj);
    if (SUCCEEDED(hr) && ppvObj && *ppvObj && (riid == IID_IUnknown || riid == kIidAdviseSink)) {
        AddRef();
        static_cast<IUnknown *>(*ppvObj)->Release();
        *ppvObj = static_cast<IMAPIAdviseSink *>(this);
    }
    return hr;
}

STDMETHODIMP_(ULONG) CAdviseSinkWrapper::AddRef()
{
    const LONG count = InterlockedIncrement(&m_cRef);
    m_pInner->AddRef();
    return static_cast<ULONG>(count);
}

STDMETHODIMP_(ULONG) CAdviseSinkWrapper::Release()
{
    // The inner pointer is read first: once the count is down another thread may delete this.
    IMAPIAdviseSink *inner = m_pInner;
    const LONG count = InterlockedDecrement(&m_cRef);
    inner->Release();
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

STDMETHODIMP_(ULONG) CAdviseSinkWrapper::OnNotify(ULONG cNotif, LPNOTIFICATION lpNotifications)
{
    if (cNotif == 1 && lpNotifications && lpNotifications->ulEventType == fnevTableModified) {
        const TABLE_NOTIFICATION &table = lpNotifications->info.tab;
        if (table.ulTableEvent == TABLE_ROW_MODIFIED && table.propIndex.ulPropTag == PR_ROWID && table.row.lpProps &&
            table.row.cValues) {
            if (LPSPropValue control = PpropFindProp(table.row.lpProps, table.row.cValues, PR_CONTROL_ID)) {
                // Other sinks of the table get the caller's notification as it was.
                NOTIFICATION copy = *lpNotifications;
                copy.info.tab.propIndex = *control;
                return m_pInner->OnNotify(1, &copy);
            }
        }
    }
    return m_pInner->OnNotify(cNotif, lpNotifications);
}
