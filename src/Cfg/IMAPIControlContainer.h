// What a control of the configuration sheet calls back into: the property object behind the sheet
// answers for each of its buttons, named by the button's property tag.
#pragma once

#include <windows.h>
#include <mapidefs.h>

class IMAPIControlContainer {
public:
    virtual HRESULT STDMETHODCALLTYPE GetLastErrorEx(ULONG ulPropTag, HRESULT hResult, ULONG ulFlags,
                                                     LPMAPIERROR *lppMAPIError) = 0;
    virtual HRESULT STDMETHODCALLTYPE ActivateEx(ULONG ulPropTag, ULONG ulFlags, ULONG ulUIParam) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStateEx(ULONG ulPropTag, ULONG ulFlags, ULONG *lpulState) = 0;

protected:
    ~IMAPIControlContainer() = default;
};
