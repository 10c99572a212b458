// The context of one opened store: the inner (local) store, its id maps, its synchronisers, its
// special folders, the owner's identity from the profile, the named sync timers and the small
// per-store counters and flags. The context manager creates it at logon and keeps the first
// reference; every lookup hands out one more.
//   StoreContext *context = new StoreContext(store, innerStore);   // count 0
//   context->AddRef();
//   context->InitStoreContext(support, profileName, params);      // at logon
//   context->PostMSProvLogonInit();                               // first use after the logon
//   context->UninitStoreContext();                                // at teardown
//   context->Release();
// The Outlook identity, the personas and the account synchronisers' triggers are in
// StoreIdentity.cpp and StoreAccountSync.cpp.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Mapi/CEntryID.h"
#include "Mapi/ProfileParams.h"
#include "Sync/CSynchronizedDownloadCoordinator.h"
#include "Threading/CriticalSection.h"
#include "Threading/SafeTlsValue.h"

namespace Korvex::Sync {
class CSignatureSync;
class CSigsDlgHook;
}  // namespace Korvex::Sync

namespace Korvex::Store {

class OlkAccount;

class StoreContext : public IStoreContext {
public:
    // One Outlook persona account of the primary store: the one-off entry id of its From address
    // and that address's search key, its From address and name, and the account's name and stamps.
    struct CPersona {
        Mapi::CEntryID m_personaEid;
        Mapi::CEntryID m_personaSearchKey;
        Mapi::MapiWString m_personaAddress;
        Mapi::MapiWString m_personaDisplayName;
        Mapi::MapiWString m_personaAccountName;
        Mapi::MapiWString m_personaAccountStamp;
        Mapi::MapiWString m_personaSendStamp;
    };
    struct NoCaseLess {
        bool operator()(const std::wstring &a, const std::wstring &b) const;
    };

    // store goes to the store's id map only; innerStore is the local store, referenced here.
    StoreContext(IMsgStore *store, IMsgStore *innerStore);

    ULONG STDMETHODCALLTYPE Release() override;

    // IExecutionBridge: a pool job runs one sync of the store; both release the job's reference.
    void Execute() override;
    void Abandon() override;

    bool InitStoreContext(IMAPISupport *support, const wchar_t *profileName, const Mapi::ProfileParams &params) override;
    bool UninitStoreContext() override;
    void PostMSProvLogonInit() override;
    BOOL SetInitializationFlag() override;
    BOOL HasBeenInitialized() override;
    LONG GetRefCount() override;
    IMsgStore *GetInnerStore() override { return m_pInnerStore; }
    void StoreClosed() override { m_bStoreClosed = true; }
    bool IsStoreClosed() override { return m_bStoreClosed; }
    BOOL IsPrimaryStore() override { return m_profileParams.bPrimaryStore; }
    BOOL IsEmbeddedStore() override { return m_profileParams.bEmbeddedStore; }
    void SetMaintenanceMode(bool on) override { m_bMaintenanceMode = on; }
    bool GetMaintenanceMode() override { return m_bMaintenanceMode; }
    Mapi::IdMapper *GetIdMapper() override { return m_pIdMapper; }
    BOOL InitializeGALMapper(BOOL primary, BOOL newStyle) override;
    void UnInitializeGALMapper() override;
    Mapi::IdMapper *GetGalIdMapper() override { return m_pGalIdMapper; }
    Sync::Synchronizer *GetSynchronizer() override;
    // Test switch: a synchronizer made outside for a context of a process that does not sync
    // (the context holds a reference and shuts nothing down); null drops it again.
    void LendSynchronizer(Sync::Synchronizer *synchronizer);
    BOOL TriggerSync(BOOL evenOffline) override;
    void StopSynchronizing() override;
    void SetSyncInProgress(bool running) override { m_bSyncInProgress = running; }
    bool IsSyncInProgress() override { return m_bSyncInProgress; }
    void NotifyOnSyncDone(bool notify) override { m_bNotifyOnSyncDone = notify; }
    HRESULT SyncStoreSynchronous() override;
    void ScheduleStoreSync() override;
    bool IsStoreSyncScheduled() override;
    BOOL InitialSyncStarted() override;
    BOOL InitialSyncComplete() override;
    HANDLE GetSyncCompletedEvent() override { return m_hSyncCompletedEvent; }
    ULONG GetSyncMsgTypes() override;
    void SetSyncMsgTypes(ULONG types, BOOL forceInitialSync) override;
    Sync::GalSynchronizer *GetGalSynchronizer() override;
    bool InitiateGalSync() override;
    void CompleteResyncGal() override;
    void DeltaSyncGal() override;
    int SyncSignatures(BOOL startup, BOOL pull, BOOL push, Rpc::KorvexConnection *connection) override;
    bool IsBESConfigSyncScheduled() override;
    void ScheduleBESConfigSync() override;
    Util::CriticalSection &GetBESConfigSyncLock() override { return m_csBESConfigSync; }
    BOOL GetServerName(Mapi::MapiWString &name) override;
    BOOL GetStoreOwnerGuid(GUID &guid) override;
    const wchar_t *GetStoreOwnerDisplayName() override;
    const wchar_t *GetStoreOwnerEmail() override;
    const wchar_t *GetStoreDisplayName() override;
    SBinary GetOwnerEntryID() override { return SBinary{m_cbOwnerEid, m_ownerEid}; }
    // Fetched once through the profile's support object; a failed fetch is tried again next time.
    SBinary GetOwnerSearchKey() override;
    HRESULT GetSenderDetails(Rpc::KorvexConnection *connection, Mapi::MapiWString &displayName,
                             Mapi::MapiWString &address) override;
    HRESULT GetKXSPrefs(std::map<std::wstring, std::wstring> &prefs) override;
    HRESULT SetKXSPrefs(const std::map<std::wstring, std::wstring> &prefs) override;
    void GetProfileName(std::wstring &name) override { name = m_profileName; }
    MapiSpecialFolders &GetSpecialFolders() override { return m_specialFolders; }
    BOOL FixSpecialFolderIDMappings() override;
    MAPIUID *GetAccountPrefsUID() override;
    void CloseConnections() override;
    HRESULT ApplyOutlookAccountProperties(IMAPIProp *object, BOOL receivedBy, BOOL ignored) override;
    BOOL DoWeNeedToSubmitThisMessage(IMessage *message) override;
    bool SkipSyncExceptionForId(LONG itemId) override;
    BOOL IsPersonaEmail(const wchar_t *address) override;
    BOOL IsPersonaSendStamp(const wchar_t *sendStamp) override;
    void RefreshPersonas(IMAPISession *session) override;
    void UpdateMasterCatListMsg(const BYTE *data, ULONG size) override;
    HRESULT GetLastKDBError() override { return m_profileParams.hrLastKDBError; }
    void SetLastKDBError(IMAPISupport *support, HRESULT error) override;
    void SetLastKDBError(HRESULT error) override;
    void ResetServerErrorCount() override { m_nServerErrors = 0; }
    ULONG IncrementServerErrorCount() override { return ++m_nServerErrors; }
    BOOL IsFatalComErrorLogged() override { return m_bFatalComErrorLogged; }
    void FatalComErrorLogged(BOOL logged) override { m_bFatalComErrorLogged = logged; }
    void FixContabForOneFolder(IMsgStore *, IMAPIFolder *) override {}
    void CommitSearchPathCache() override {}
    void PostSingleMessageSyncEvent(LONG itemId) override;
    Sync::CSynchronizedDownloadCoordinator *GetSynchronizedDownloadCoordinator() override
    {
        return &m_downloadCoordinator;
    }

    Mapi::MapiWString GetServerName1();
    // The store's key, as the context manager computes it.
    const std::vector<BYTE> &StoreEntryId() const { return m_storeEntryId; }
    HANDLE GetGalSyncCompletedEvent() const { return m_hGalSyncCompletedEvent; }
    HANDLE GetStoreSyncTimer() const { return m_hStoreSyncTimer; }
    HANDLE GetBESConfigSyncTimer() const { return m_hBESConfigSyncTimer; }

    // Contexts alive in the process now (the ordinal below never goes down).
    static LONG LiveContexts();
    // Whether the profile's provider of that UID is the default store; true whenever the provider
    // table cannot be searched.
    static BOOL IsDefaultProvider(const char *profileName, const MAPIUID *providerUid);

protected:
    ~StoreContext() override;

private:
    bool InitStoreContextImpl(IMAPISupport *support, const wchar_t *profileName, const Mapi::ProfileParams &params);
    void InitGalIdMap();
    void RebuildIdMapIfNeeded(BOOL primary);
    LONG GetSyncStatus();
    GUID GetStoreOwnerGuid();
    bool CreateTimers();
    void EnsureDummyRemindersFolder();
    void InitSpecialFolders();
    void CreateFolderSynchronizer();
    void CheckChatsFolder(BOOL chatEnabled);
    // The time the pending store sync was first asked for, and the last trigger's time (clock()
    // values, 0 for none), each under its lock.
    void SetTimeOfPendingSetWaitableTimer();
    clock_t GetTimeOfPendingSetWaitableTimer();
    void ClearPendingSetWaitableTimer();
    void SetLastTriggeredSync(clock_t when);
    clock_t GetLastTriggeredSync();
    // Identity (StoreIdentity.cpp).
    struct Identity;
    void InitializeOutlookIdentity(IMAPISupport *support, IMAPISession *session);
    void ReadPersonas(IMAPISupport *support, IMsgServiceAdmin *services, std::vector<OlkAccount> &accounts,
                      const std::vector<BYTE> &storeEid, Identity &fresh);
    static HRESULT GetPersonaProperties(IMsgServiceAdmin *services, const MAPIUID *serviceUid, CPersona &persona);
    // The persona the message is addressed to (first in To, Cc, Bcc order); none when the owner is
    // among the recipients.
    bool ResolvePersona(IMAPIProp *object, CPersona &persona);
    // Brings the store's names and the profile's in step with the server account.
    void ValidateAccountInfo();
    bool UpdateStoreDisplayName(IMAPISupport *support, const std::wstring &displayName);
    void UpdateOwnerEmail(const std::wstring &address);
    void CreateSigSynchronizer();
    void CreateGalSynchronizer(BOOL userAction);
    bool ShouldInitiateGalSync(BOOL userAction);
    void SyncGalForUser(BOOL full);
    void PostLogonSteps();

    IMsgStore *m_pInnerStore;
    Mapi::IdMapper *m_pIdMapper = nullptr;
    Mapi::IdMapper *m_pGalIdMapper = nullptr;
    Sync::Synchronizer *m_pSynchronizer = nullptr;
    Sync::GalSynchronizer *m_pGalSynchronizer = nullptr;
    Sync::CSignatureSync *m_pSigSync = nullptr;
    Sync::CSigsDlgHook *m_pSigsDlgHook = nullptr;
    MapiSpecialFolders m_specialFolders;
    std::wstring m_profileName;
    Mapi::ProfileParams m_profileParams;
    Mapi::MapiWString m_accountName;
    Mapi::MapiWString m_accountStamp;
    Mapi::MapiWString m_sendStamp;
    MAPIUID m_accountPrefsUid{};
    BOOL m_bHasAccountPrefsUid = FALSE;
    bool m_bPostLogonInitDone = false;
    Util::CriticalSection m_csPostLogonInit;
    Sync::CSynchronizedDownloadCoordinator m_downloadCoordinator;
    std::map<std::wstring, CPersona, NoCaseLess> m_personas;
    // Guards the account members, the persona list and the owner's search key: a reading of the
    // identity is built aside and swapped in under it.
    Util::CriticalSection m_csIdentity;
    // Keeps two threads from making one synchroniser twice.
    Util::CriticalSection m_csAccountSync;
    ULONG m_cbOwnerEid = 0;
    BYTE *m_ownerEid = nullptr;
    ULONG m_cbOwnerSearchKey = 0;
    BYTE *m_ownerSearchKey = nullptr;
    wchar_t *m_pszStoreDisplayName = nullptr;
    std::vector<BYTE> m_storeEntryId;
    bool m_bStoreClosed = false;
    bool m_bMaintenanceMode = false;
    bool m_bAccountInfoValidated = false;
    bool m_bChatsChecked = false;
    HANDLE m_hGalSyncCompletedEvent = nullptr;
    HANDLE m_hSyncCompletedEvent = nullptr;
    bool m_bSyncInProgress = false;
    bool m_bNotifyOnSyncDone = false;
    ULONG m_nItemExceptions = 0;
    LONG m_lastExceptionItemId = -1;
    ULONG m_nServerErrors = 0;
    BOOL m_bFatalComErrorLogged = FALSE;
    HANDLE m_hStoreSyncTimer = nullptr;
    HANDLE m_hBESConfigSyncTimer = nullptr;
    Util::CriticalSection m_csBESConfigSync;
    int m_nContextNumber = 0;
    clock_t m_lastTriggeredSync = 0;
    Util::CriticalSection m_csLastTriggeredSync;
    Util::CriticalSection m_csSync;
    Util::CriticalSection m_csPendingTimer;
    clock_t m_pendingTimerSince = 0;

    static volatile LONG m_cStoreContexts;
    static Util::SafeTlsValue m_bIn_PostMSProvLogonInit;
    static volatile LONG s_cLiveContexts;
};

}  // namespace Korvex::Store
