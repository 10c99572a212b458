#include "CMapiControl.h"

#include <mapiguid.h>

#include <utility>

CMapiControl::CMapiControl(std::shared_ptr<MapiControlLink> link, ULONG propTag)
    : m_link(std::move(link)), m_ulPropTag(propTag)
{
}

STDMETHODIMP CMapiControl::QueryInterface(REFIID riid, LPVOID *ppvObj)
{
    if (!ppvObj || IsBadWritePtr(ppvObj, sizeof *ppvObj)) {
        return E_INVALIDARG;
    }
    if (riid == IID_IUnknown || riid == IID_IMAPIControl) {
        *ppvObj = static_cast<IMAPIControl *>(this);
        AddRef();
        return S_OK;
    }
    *ppvObj = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMapiControl::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CMapiControl::Release()
{
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

STDMETHODIMP CMapiControl::GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    IMAPIControlContainer *container = Container();
    return container ? container->GetLastErrorEx(m_ulPropTag, hResult, ulFlags, lppMAPIError) : E_FAIL;
}

STDMETHODIMP CMapiControl::Activate(ULONG ulFlags, ULONG ulUIParam)
{
    IMAPIControlContainer *container = Container();
    return container ? container->ActivateEx(m_ulPropTag, ulFlags, ulUIParam) : E_FAIL;
}

STDMETHODIMP CMapiControl::GetState(ULONG ulFlags, ULONG *lpulState)
{
    IMAPIControlContainer *container = Container();
    return container ? container->GetStateEx(m_ulPropTag, ulFlags, lpulState) : E_FAIL;
}
