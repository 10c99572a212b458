// The provider object MSProviderInit hands MAPI: logons (the client's and the spooler's) over the
// store file the profile names, and the fast-shutdown interface.
#pragma once

#include "Session.h"

#include "core/Allocators.h"

#include "KvxMapiStoreProvider.h"

#include <mapispi.h>

namespace KvxPst {

class CMSProvider final : public IMSProvider, public IMAPIProviderShutdown {
public:
    explicit CMSProvider(const KvxMapi::Allocators &alloc) : m_alloc(alloc) {}

    // IUnknown (both interfaces)
    STDMETHODIMP QueryInterface(REFIID riid, void **object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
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
    LONG m_refs = 1;
};

}  // namespace KvxPst
