// The property object and button control behind the fixture sheet, recording what the sheet
// asks of them: each SetProps (its values as tag and text, in order), each SaveChanges and
// GetProps, and the control's GetState and Activate. Results can be made to fail, and a test can
// act from inside SetProps or Activate (notify the table, change the state).
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/ComObject.h"
#include "common/ComPtr.h"
#include "common/PropForwarder.h"

namespace KvxMapiUiTest {

using KvxPlatform::ComPtr;

// A value as the double records it: "text", "12", "true", "error".
std::wstring ValueText(const SPropValue &value);
// A MAPIERROR with text, in the form flags ask for (null without a text).
LPMAPIERROR MakeError(const std::wstring &text, ULONG flags);

class ControlDouble final : public KvxPlatform::ComObject<ControlDouble, IMAPIControl> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIControl; }

    ULONG state = MAPI_ENABLED;
    HRESULT stateResult = S_OK;
    HRESULT activateResult = S_OK;
    std::wstring errorText;
    std::function<void()> onActivate;
    int activations = 0;
    int stateCalls = 0;
    ULONG activateWindow = 0;

    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP Activate(ULONG ulFlags, ULONG ulUIParam) override;
    STDMETHODIMP GetState(ULONG ulFlags, ULONG *lpulState) override;
};

class PropDouble final : public KvxPlatform::PropForwarder<PropDouble, IMAPIProp> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp; }

    PropDouble();

    // Seeds a value without recording it.
    void Seed(const SPropValue &value);

    std::vector<std::vector<std::pair<ULONG, std::wstring>>> setCalls;
    std::vector<ULONG> saveCalls;
    std::vector<ULONG> getFlags;  // the flags of each GetProps
    std::vector<std::vector<ULONG>> getTags;
    HRESULT getResult = S_OK;
    HRESULT saveResult = S_OK;
    HRESULT openResult = S_OK;
    std::wstring errorText;
    std::function<void()> onSetProps;
    ComPtr<ControlDouble> control;

    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP SaveChanges(ULONG ulFlags) override;
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override;
    STDMETHODIMP OpenProperty(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags,
                              LPUNKNOWN *lppUnk) override;
    STDMETHODIMP SetProps(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray *lppProblems) override;
};

}  // namespace KvxMapiUiTest
