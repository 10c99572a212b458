// The transport provider object XPProviderInit hands out: it only logs on.
#pragma once

#include "common/ComObject.h"
#include "core/Allocators.h"

#include <windows.h>
#include <mapispi.h>

namespace KvxXprt {

class CXPProvider final : public KvxPlatform::ComObject<CXPProvider, IXPProvider> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IXPProvider; }

    // The flags TransportLogon accepts.
    static constexpr ULONG kLogonFlags =
        MAPI_UNICODE | LOGON_NO_DIALOG | LOGON_NO_CONNECT | LOGON_NO_INBOUND | LOGON_NO_OUTBOUND;

    explicit CXPProvider(const KvxMapi::Allocators &alloc) : m_alloc(alloc) {}

    STDMETHODIMP Shutdown(ULONG *lpulFlags) override;
    STDMETHODIMP TransportLogon(LPMAPISUP lpMAPISup, ULONG ulUIParam, LPTSTR lpszProfileName, ULONG *lpulFlags,
                                LPMAPIERROR *lppMAPIError, LPXPLOGON *lppXPLogon) override;

private:
    KvxMapi::Allocators m_alloc;
};

}  // namespace KvxXprt
