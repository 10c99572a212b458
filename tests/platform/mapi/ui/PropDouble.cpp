#include "PropDouble.h"

#include "SheetFixture.h"

#include <mapicode.h>
#include <mapix.h>

#include <cstring>

namespace KvxMapiUiTest {

namespace {

IMAPIProp *NewData()
{
    LPPROPDATA data = nullptr;
    CreateIProp(&IID_IMAPIPropData, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, nullptr, &data);
    return data;
}

}  // namespace

std::wstring ValueText(const SPropValue &value)
{
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNICODE: return value.Value.lpszW;
    case PT_STRING8: return std::wstring(value.Value.lpszA, value.Value.lpszA + std::strlen(value.Value.lpszA));
    case PT_LONG: return std::to_wstring(value.Value.l);
    case PT_BOOLEAN: return value.Value.b ? L"true" : L"false";
    case PT_ERROR: return L"error";
    default: return L"?";
    }
}

LPMAPIERROR MakeError(const std::wstring &text, ULONG flags)
{
    if (text.empty()) {
        return nullptr;
    }
    LPMAPIERROR error = nullptr;
    MAPIAllocateBuffer(sizeof(MAPIERROR), reinterpret_cast<void **>(&error));
    *error = MAPIERROR{};
    error->ulVersion = MAPI_ERROR_VERSION;
    void *copy = nullptr;
    if (flags & MAPI_UNICODE) {
        MAPIAllocateMore(static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t)), error, &copy);
        std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    } else {
        const std::string narrow(text.begin(), text.end());
        MAPIAllocateMore(static_cast<ULONG>(narrow.size() + 1), error, &copy);
        std::memcpy(copy, narrow.c_str(), narrow.size() + 1);
    }
    error->lpszError = static_cast<LPTSTR>(copy);
    return error;
}

STDMETHODIMP ControlDouble::GetLastError(HRESULT, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    *lppMAPIError = MakeError(errorText, ulFlags);
    return S_OK;
}

STDMETHODIMP ControlDouble::Activate(ULONG, ULONG ulUIParam)
{
    ++activations;
    activateWindow = ulUIParam;
    if (onActivate) {
        onActivate();
    }
    return activateResult;
}

STDMETHODIMP ControlDouble::GetState(ULONG, ULONG *lpulState)
{
    ++stateCalls;
    if (FAILED(stateResult)) {
        return stateResult;
    }
    *lpulState = state;
    return S_OK;
}

PropDouble::PropDouble() : PropForwarder(NewData()), control(new ControlDouble) {}

void PropDouble::Seed(const SPropValue &value)
{
    SPropValue copy = value;
    Inner()->SetProps(1, &copy, nullptr);
}

STDMETHODIMP PropDouble::GetLastError(HRESULT, ULONG ulFlags, LPMAPIERROR *lppMAPIError)
{
    *lppMAPIError = MakeError(errorText, ulFlags);
    return S_OK;
}

STDMETHODIMP PropDouble::SaveChanges(ULONG ulFlags)
{
    saveCalls.push_back(ulFlags);
    return saveResult;
}

STDMETHODIMP PropDouble::GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                                  LPSPropValue *lppPropArray)
{
    getFlags.push_back(ulFlags);
    getTags.emplace_back(lpPropTagArray->aulPropTag, lpPropTagArray->aulPropTag + lpPropTagArray->cValues);
    if (FAILED(getResult)) {
        return getResult;
    }
    return PropForwarder::GetProps(lpPropTagArray, ulFlags, lpcValues, lppPropArray);
}

STDMETHODIMP PropDouble::OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                                      LPUNKNOWN *lppUnk)
{
    if (ulPropTag == kTestButtonTag && lpiid && *lpiid == IID_IMAPIControl) {
        if (FAILED(openResult)) {
            return openResult;
        }
        control->AddRef();
        *lppUnk = control.Get();
        return S_OK;
    }
    return PropForwarder::OpenProperty(ulPropTag, lpiid, ulInterfaceOptions, ulFlags, lppUnk);
}

STDMETHODIMP PropDouble::SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems)
{
    std::vector<std::pair<ULONG, std::wstring>> call;
    for (ULONG i = 0; i < cValues; ++i) {
        call.emplace_back(lpPropArray[i].ulPropTag, ValueText(lpPropArray[i]));
    }
    setCalls.push_back(std::move(call));
    const HRESULT hr = PropForwarder::SetProps(cValues, lpPropArray, lppProblems);
    if (onSetProps) {
        onSetProps();
    }
    return hr;
}

}  // namespace KvxMapiUiTest
