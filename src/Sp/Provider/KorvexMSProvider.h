// The message store provider MAPI gets from the entry point: a wrapper of the personal-folders
// provider that also answers the fast-shutdown interface, keeps the stores it has opened (so a
// second logon to the same store finds the open one), lists the logon and store objects that
// belong to it, and records in each local store which product versions have opened it.
//   KorvexMSProvider *provider = new KorvexMSProvider(inner);  // takes over the inner reference
//   provider->AddRef();                                          // the one reference MAPI gets
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "MapiProviderShutdown.h"
#include "Provider/IMSProviderWrapperImpl.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Mapi {
struct ProfileParams;
}

namespace Korvex::Store {

// The provider identifier of an embedded store, at bytes 4 to 19 of its 68-byte entry ids.
inline constexpr GUID kEmbeddedStoreProvider = {0x10314ABE, 0x0B2A, 0x46DC, {0xB4, 0xB2, 0x49, 0x2A, 0xEB, 0xB3, 0x84, 0xCB}};
inline constexpr ULONG kEmbeddedStoreEntryIdSize = 68;

class KorvexMSProvider : public Wrappers::IMSProviderWrapperImpl, public IMAPIProviderShutdown {
public:
    explicit KorvexMSProvider(IMSProvider *inner);
    ~KorvexMSProvider() override;

    // IMSProvider
    STDMETHODIMP QueryInterface(REFIID riid, void **ppvObj) override;
    STDMETHODIMP_(ULONG) AddRef() override { return IMSProviderWrapperImpl::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Shutdown(ULONG *lpulFlags) override;
    // Where a local store becomes a Korvex store: the profile's account, the server session, the
    // personal-folders logon (or the parent store of an embedded store), the store's context and
    // the wrapped logon and store that MAPI gets.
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

    // The open store for the entry id (keyed by its wrapped form), or null.
    IMsgStore *GetOpenStore(ULONG cbEntryID, LPENTRYID lpEntryID, IMAPISupport *support, bool spooler);
    void AddOpenStore(IMsgStore *store, bool spooler);
    void RemoveOpenStore(IMAPIProp *store, bool spooler);
    size_t OpenStoreCount(bool spooler);

    // The identifying texts of the logon and store objects of this provider; the text stays owned
    // by its object. The list becoming empty releases the process's shared MAPI session.
    void AddToOpenProviderObjectsList(const wchar_t *idText);
    void RemoveFromOpenProviderObjectsList(const wchar_t *idText);

    // Set by a logon that may show dialogs.
    void SetUIEnabled(bool enabled) { m_bUIEnabled = enabled; }
    int InstanceNumber() const { return m_nInstance; }
    const wchar_t *IdentifyingText() const { return GetIdText(); }

    // The state dump of every provider of the process, with the contexts, wrappers and connections.
    static void DumpKVXState();
    static size_t OpenProviderCount();

    // Appends this build's version to the store's version history unless it is the last one there.
    static void UpdateKVXHistory(IMsgStore *store);
    // The version text of this build: four numbers separated by points.
    static const wchar_t *VersionText();
    // Names the calling thread "AVG     " when the anti-virus plug-in is on its stack (asked once
    // per thread); the answer.
    static bool DetectIsAVGThread();

    // What the store holds of another account when it is not the profile's.
    struct MismatchInfo {
        std::wstring guid;
        std::wstring displayName;
        std::wstring email;
    };
    // The account as the identity of the provider's row in MAPI's status table.
    static HRESULT SetIdentityProps(IMAPISupport *support, const Mapi::ProfileParams &params);
    // Stamps a new store with the account (properties 223-225) or checks the stamp: E_ACCESSDENIED
    // with the stored values when the store belongs to another account.
    static HRESULT CheckAndSetAccountGuid(IMsgStore *store, const Mapi::ProfileParams &params, MismatchInfo &mismatch);
    static HRESULT AddLDAPService(const wchar_t *profileName, const char *serverName);
    static bool LDAPServiceExists(const wchar_t *profileName);
    static bool CheckNeedIPMTree(IMAPISupport *support);

    // The local store file's repair and the add-in checks.
    static constexpr size_t kKdbPathChars = 2048;
    static bool isKdbRepairDisabled();
    static bool GetRootKdbPath(const wchar_t *profileName, wchar_t (&path)[kKdbPathChars]);
    static bool CheckRepairKdb(const wchar_t *path);
    static void TerminateOutlook();
    static bool AreKorvexAddinsEnabled(std::wstring &disabledItem);
    static bool EnableKorvexAddin(const wchar_t *name);

private:
    using EntryIdKey = std::vector<BYTE>;
    using StoreMap = std::map<EntryIdKey, IMsgStore *>;

    IMsgStore *GetOpenStoreHelper(const EntryIdKey &key, bool spooler);
    void RemoveOpenStoreHelper(const EntryIdKey &key, bool spooler);
    void LogOpenStoreCounts();
    void LogOpenObjects();
    // The provider's shutdown of its part of the process (the last provider's tidies up).
    void MarkShutDown();
    // The parts of the logon after the profile checks.
    HRESULT OpenInnerStore(IMAPISupport *support, ULONG uiParam, LPTSTR profileName, ULONG cbEntryID,
                           LPENTRYID entryId, ULONG flags, LPCIID iid, ULONG *cbSpool, LPBYTE *spool,
                           LPMAPIERROR *mapiError, const Mapi::ProfileParams &params, bool spooler, IMSLogon **logon,
                           IMsgStore **store);
    HRESULT OpenEmbeddedStore(IMAPISupport *support, const std::wstring &profile, ULONG cbEntryID, LPENTRYID entryId,
                              ULONG flags, const Mapi::ProfileParams &params, IMSLogon **logon, IMsgStore **store,
                              HANDLE *parentLogonEvent);
    IMAPIProviderShutdown *ShutdownInterface() { return static_cast<IMAPIProviderShutdown *>(this); }

    Util::CriticalSection m_csOpenStores;
    StoreMap m_openStores;
    Util::CriticalSection m_csOpenSpoolerStores;
    StoreMap m_openSpoolerStores;
    Util::CriticalSection m_csOpenObjects;
    std::list<const wchar_t *> m_openObjects;
    bool m_bUIEnabled = false;
    int m_nInstance = 0;
    bool m_bShutDown = false;
};

}  // namespace Korvex::Store
