// The IMAPIControl that the sheet opens for one button: every call goes to the property object's
// container with the button's property tag in front. The control holds its container only through
// a link the container clears when it goes, so a control the sheet still holds answers E_FAIL
// instead of calling into a freed object.
//   auto link = std::make_shared<MapiControlLink>(MapiControlLink{container});
//   IMAPIControl *control = new CMapiControl(link, PR_KORVEX_KDB_BROWSE);  // count 0
//   control->AddRef();
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <memory>

#include "IMAPIControlContainer.h"

struct MapiControlLink {
    IMAPIControlContainer *container = nullptr;
};

class CMapiControl final : public IMAPIControl {
public:
    CMapiControl(std::shared_ptr<MapiControlLink> link, ULONG propTag);
    CMapiControl(const CMapiControl &) = delete;
    CMapiControl &operator=(const CMapiControl &) = delete;

    // IID_IUnknown and IID_IMAPIControl; E_INVALIDARG for a result that cannot be written.
    STDMETHODIMP QueryInterface(REFIID riid, LPVOID *ppvObj) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP Activate(ULONG ulFlags, ULONG ulUIParam) override;
    STDMETHODIMP GetState(ULONG ulFlags, ULONG *lpulState) override;

private:
    ~CMapiControl() = default;
    IMAPIControlContainer *Container() const { return m_link ? m_link->container : nullptr; }

    volatile LONG m_cRef = 0;
    std::shared_ptr<MapiControlLink> m_link;
    ULONG m_ulPropTag;
};
