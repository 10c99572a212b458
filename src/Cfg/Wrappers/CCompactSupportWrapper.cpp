#include "Wrappers/CCompactSupportWrapper.h"

#include <mapiguid.h>

#include "ScopedInterface.h"

CCompactSupportWrapper::CCompactSupportWrapper(IMAPISupport *inner) : IMAPISupportWrapperImpl(inner, TRUE) {}

CCompactSupportWrapper::~CCompactSupportWrapper() = default;

STDMETHODIMP CCompactSupportWrapper::DoConfigPropsheet(ULONG ulUIParam, ULONG, LPTSTR, LPMAPITABLE,
                                                       LPMAPIPROP lpConfigData, ULONG)
{
    if (!lpConfigData) {
        return S_OK;
    }
    Korvex::Util::ScopedInterface<IMAPIControl> control;
    LPUNKNOWN opened = nullptr;
    if (FAILED(lpConfigData->OpenProperty(kCompactButton, &IID_IMAPIControl, 0, 0, &opened)) || !opened) {
        return S_OK;
    }
    control.Reset(reinterpret_cast<IMAPIControl *>(opened));
    ULONG state = MAPI_DISABLED;
    if (SUCCEEDED(control->GetState(0, &state)) && state == MAPI_ENABLED) {
        control->Activate(0, ulUIParam);
    }
    return S_OK;
}
