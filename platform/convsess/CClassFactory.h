// The class object of the module's classes: the converter session and the calendar converter.
#pragma once

#include "common/ComObject.h"

namespace KvxConvSess {

class CClassFactory final : public KvxPlatform::ComObject<CClassFactory, IClassFactory> {
public:
    static constexpr HRESULT kNullOutPointer = E_POINTER;
    static bool Answers(REFIID riid) { return riid == IID_IClassFactory; }

    explicit CClassFactory(REFCLSID clsid);

    STDMETHODIMP CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    ~CClassFactory() override;

    CLSID m_clsid;
};

}  // namespace KvxConvSess
