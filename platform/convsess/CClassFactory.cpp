#include "CClassFactory.h"

#include "CConverterSession.h"
#include "ModuleLocks.h"

#include "common/ComPtr.h"

#include <new>

namespace KvxConvSess {

CClassFactory::CClassFactory()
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
