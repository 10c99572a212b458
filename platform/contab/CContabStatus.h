// The provider's status object (IABLogon::OpenStatusEntry): its status row's values in a read-only
// property object. There is nothing to validate, set up, change or flush.
#pragma once

#include "common/ComPtr.h"
#include "common/PropForwarder.h"

#include <mapiguid.h>
#include <mapidefs.h>

namespace KvxContab {

class CContabStatus final : public KvxPlatform::PropForwarder<CContabStatus, IMAPIStatus> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp || riid == IID_IMAPIStatus; }

    static KvxPlatform::ComPtr<IMAPIStatus> Open();
    // The values of the provider's status row.
    static void Values(class PropList &values);

    STDMETHODIMP ValidateState(ULONG ulUIParam, ULONG ulFlags) override;
    STDMETHODIMP SettingsDialog(ULONG ulUIParam, ULONG ulFlags) override;
    STDMETHODIMP ChangePassword(LPTSTR lpOldPass, LPTSTR lpNewPass, ULONG ulFlags) override;
    STDMETHODIMP FlushQueues(ULONG ulUIParam, ULONG cbTargetTransport, LPENTRYID lpTargetTransport,
                             ULONG ulFlags) override;

private:
    explicit CContabStatus(IMAPIProp *props) : PropForwarder(props) {}
};

}  // namespace KvxContab
