// The class object of the converter session.
#pragma once

#include "common/ComObject.h"

namespace KvxConvSess {

class CClassFactory final : public KvxPlatform::ComObject<CClassFactory, IClassFactory> {
public:
    static constexpr HRESULT kNullOutPointer = E_POINTER;
    static bool Answers(REFIID riid) { return riid == IID_IClassFactory; }

    CClassFactory();

    STDMETHODIMP CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    ~CClassFactory() override;
};

}  // namespace KvxConvSess
