// The provider object MSProviderInit hands MAPI: logons (the client's and the spooler's) over the
// store file the profile names, and the fast-shutdown interface.
#pragma once

#include "Session.h"
#include "common/ComObject.h"

#include "core/Allocators.h"

#include "KvxMapiStoreProvider.h"

#include <mapispi.h>

namespace KvxPst {

using KvxPlatform::ComObject;

class CMSProvider final : public ComObject<CMSProvider, IMSProvider, IMAPIProviderShutdown> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMSProvider; }
    void *AnswerOther(REFIID riid);

    explicit CMSProvider(const KvxMapi::Allocators &alloc) : m_alloc(alloc) {}

    // IMSProvider
    STDMETHODIMP Shutdown(ULONG *lpulFlags) override;
    STDMETHODIMP Logon(LPMAPISUP lpMAPISup, ULONG ulUIParam, LPTSTR lpszProfileName, ULONG cbEntryID,
                       LPENTRYID lpEntryID, ULONG ulFlags, LPCIID lpInterface, ULONG *lpcbSpoolSecurity,
                       LPBYTE *lppbSpoolSecurity, LPMAPIERROR *lppMAPIError, LPMSLOGON *lppMSLogon,
                       LPMDB *lppMDB) override;
    STDMETHODIMP SpoolerLogon(LPMAPISUP lpMAPISup, ULONG ulUIParam, LPTSTR lpszProfileName, ULONG cbEntryID,
                              LPENTRYID lpEntryID, ULONG ulFlags, LPCIID lpInterface, ULONG cbSpoolSecurity,
                              LPBYTE lpbSpoolSecurity, LPMAPIERROR *lppMAPIError, LPMSLOGON *lppMSLogon,
                              LPMDB *lppMDB) override;
    STDMETHODIMP CompareStoreIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                 ULONG ulFlags, ULONG *lpulResult) override;
    // IMAPIProviderShutdown
    STDMETHODIMP QueryFastShutdown() override;
    STDMETHODIMP NotifyProcessShutdown() override;
    STDMETHODIMP DoFastShutdown() override;

private:
    ~CMSProvider() = default;
    HRESULT Open(LPMAPISUP support, ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulFlags, LPCIID lpInterface,
                 bool spooler, LPMSLOGON *lppMSLogon, LPMDB *lppMDB);

    KvxMapi::Allocators m_alloc;
};

}  // namespace KvxPst
