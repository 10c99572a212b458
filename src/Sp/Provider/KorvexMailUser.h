// A mail user that the address book opens through the store provider's hook: a GAL entry made to
// answer like a directory entry. GetProps fills PR_SMTP_ADDRESS from the e-mail address, in the
// BES edition the home database and transfer agent names, withholds PR_ORIGINAL_ENTRYID from
// Outlook 2010 off its UI thread, and shows another user's entry with the address type "KVMS" so
// that Outlook opens that user's folders through the store provider. The caller's tag array is
// never written.
//   auto *user = new KorvexMailUser(inner);   // takes over the inner reference
//   user->Initialize();
//   user->AddRef();
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "Provider/IMailUserWrapperImpl.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store {

class KorvexMailUser : public Wrappers::IMailUserWrapperImpl {
public:
    explicit KorvexMailUser(IMailUser *inner);
    ~KorvexMailUser() override;

    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetLastError(HRESULT hResult, ULONG ulFlags, LPMAPIERROR *lppMAPIError) override;
    STDMETHODIMP GetProps(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG *lpcValues,
                          LPSPropValue *lppPropArray) override;
    virtual HRESULT Initialize();

    std::wstring LastErrorText();

private:
    void SetLastErrorText(const wchar_t *text);

    Util::CriticalSection m_csLastError;
    std::wstring m_lastError;
    int m_nSerial;
};

}  // namespace Korvex::Store
