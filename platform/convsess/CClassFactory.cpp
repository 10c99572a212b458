#include "CClassFactory.h"

#include "CCalendarConverter.h"
#include "CConverterSession.h"
#include "ModuleLocks.h"

#include "common/ComPtr.h"

#include <new>

namespace KvxConvSess {

CClassFactory::CClassFactory(REFCLSID clsid) : m_clsid(clsid)
{
    ModuleLocks::Lock();
}

CClassFactory::~CClassFactory()
{
    ModuleLocks::Unlock();
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject)
{
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    if (m_clsid == CLSID_CalendarConverter) {
        KvxPlatform::ComPtr<CCalendarConverter> converter(new (std::nothrow) CCalendarConverter());
        return converter ? converter->QueryInterface(riid, ppvObject) : E_OUTOFMEMORY;
    }
    KvxPlatform::ComPtr<CConverterSession> session(new (std::nothrow) CConverterSession());
    if (!session) {
        return E_OUTOFMEMORY;
    }
    return session->QueryInterface(riid, ppvObject);
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock)
{
    if (fLock) {
        ModuleLocks::Lock();
    } else {
        ModuleLocks::Unlock();
    }
    return S_OK;
}

}  // namespace KvxConvSess
