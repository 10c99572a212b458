// The context of one opened store, in its first form: it keeps what the logon gives it (the
// store's kind, the owner's GUID, name and address from the profile parameters, the profile name),
// owns the store's special folders and answers the rest plainly: the id mapper it is given, no
// synchroniser, the initial sync not started. TriggerSync queues a sync through the context
// manager, at most one per 500 ms.
//   StoreContext *context = new StoreContext(store, innerStore);   // count 0
//   context->AddRef();
//   context->InitStoreContext(support, profileName, params);
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Mapi/ProfileParams.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Store {

class StoreContext : public IStoreContext {
public:
    // store is the one the id map would be given; innerStore the local store, referenced here.
    StoreContext(IMsgStore *store, IMsgStore *innerStore);
    StoreContext(const StoreContext &) = delete;
    StoreContext &operator=(const StoreContext &) = delete;

    ULONG STDMETHODCALLTYPE Release() override;

    // IExecutionBridge: a pool job runs one sync of the store.
    void Execute() override;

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
    // The id mapper this context hands out (not owned), until the context builds its own.
    void SetIdMapper(Mapi::IdMapper *mapper) { m_pIdMapper = mapper; }
    BOOL InitializeGALMapper(BOOL, BOOL) override { return TRUE; }
    void UnInitializeGALMapper() override {}
    Mapi::IdMapper *GetGalIdMapper() override { return nullptr; }
    Sync::Synchronizer *GetSynchronizer() override { return nullptr; }
    BOOL TriggerSync(BOOL evenOffline) override;
    void StopSynchronizing() override {}
    void SetSyncInProgress(bool running) override { m_bSyncInProgress = running; }
    bool IsSyncInProgress() override { return m_bSyncInProgress; }
    void NotifyOnSyncDone(bool notify) override { m_bNotifyOnSyncDone = notify; }
    HRESULT SyncStoreSynchronous() override;
    void ScheduleStoreSync() override {}
    bool IsStoreSyncScheduled() override { return false; }
    BOOL InitialSyncStarted() override { return FALSE; }
    BOOL InitialSyncComplete() override { return FALSE; }
    HANDLE GetSyncCompletedEvent() override { return m_hSyncCompletedEvent; }
    ULONG GetSyncMsgTypes() override { return m_syncMsgTypes; }
    void SetSyncMsgTypes(ULONG types, BOOL) override { m_syncMsgTypes = types; }
    Sync::GalSynchronizer *GetGalSynchronizer() override { return nullptr; }
    bool InitiateGalSync() override { return true; }
    void CompleteResyncGal() override {}
    void DeltaSyncGal() override {}
    int SyncSignatures(BOOL, BOOL, BOOL, Rpc::KorvexConnection *) override { return 0; }
    bool IsBESConfigSyncScheduled() override { return false; }
    void ScheduleBESConfigSync() override {}
    Util::CriticalSection &GetBESConfigSyncLock() override { return m_csBESConfigSync; }
    BOOL GetServerName(Mapi::MapiWString &name) override;
    BOOL GetStoreOwnerGuid(GUID &guid) override;
    const wchar_t *GetStoreOwnerDisplayName() override;
    const wchar_t *GetStoreOwnerEmail() override;
    const wchar_t *GetStoreDisplayName() override;
    SBinary GetOwnerEntryID() override { return SBinary{0, nullptr}; }
    SBinary GetOwnerSearchKey() override { return SBinary{0, nullptr}; }
    HRESULT GetSenderDetails(Rpc::KorvexConnection *, Mapi::MapiWString &, Mapi::MapiWString &) override
    {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT GetKXSPrefs(std::map<std::wstring, std::wstring> &) override { return MAPI_E_NO_SUPPORT; }
    HRESULT SetKXSPrefs(const std::map<std::wstring, std::wstring> &) override { return MAPI_E_NO_SUPPORT; }
    void GetProfileName(std::wstring &name) override { name = m_profileName; }
    MapiSpecialFolders &GetSpecialFolders() override { return m_specialFolders; }
    BOOL FixSpecialFolderIDMappings() override { return TRUE; }
    MAPIUID *GetAccountPrefsUID() override { return nullptr; }
    void CloseConnections() override {}
    HRESULT ApplyOutlookAccountProperties(IMAPIProp *, BOOL, BOOL) override { return S_OK; }
    BOOL DoWeNeedToSubmitThisMessage(IMessage *) override { return FALSE; }
    bool SkipSyncExceptionForId(LONG) override { return false; }
    BOOL IsPersonaEmail(const wchar_t *) override { return FALSE; }
    BOOL IsPersonaSendStamp(const wchar_t *) override { return FALSE; }
    void RefreshPersonas(IMAPISession *) override {}
    void UpdateMasterCatListMsg(const BYTE *, ULONG) override {}
    HRESULT GetLastKDBError() override { return m_profileParams.hrLastKDBError; }
    void SetLastKDBError(IMAPISupport *, HRESULT error) override { m_profileParams.hrLastKDBError = error; }
    void SetLastKDBError(HRESULT error) override { m_profileParams.hrLastKDBError = error; }
    void ResetServerErrorCount() override { m_nServerErrors = 0; }
    ULONG IncrementServerErrorCount() override { return ++m_nServerErrors; }
    BOOL IsFatalComErrorLogged() override { return m_bFatalComErrorLogged; }
    void FatalComErrorLogged(BOOL logged) override { m_bFatalComErrorLogged = logged; }
    void FixContabForOneFolder(IMsgStore *, IMAPIFolder *) override {}
    void CommitSearchPathCache() override {}
    void PostSingleMessageSyncEvent(LONG) override {}
    Sync::CSynchronizedDownloadCoordinator *GetSynchronizedDownloadCoordinator() override { return nullptr; }

    // The store's key, as the context manager computes it.
    const std::vector<BYTE> &StoreEntryId() const { return m_storeEntryId; }

protected:
    ~StoreContext() override;

private:
    IMsgStore *m_pInnerStore;
    Mapi::IdMapper *m_pIdMapper = nullptr;
    MapiSpecialFolders m_specialFolders;
    std::wstring m_profileName;
    Mapi::ProfileParams m_profileParams;
    bool m_bPostLogonInitDone = false;
    Util::CriticalSection m_csPostLogonInit;
    wchar_t *m_pszStoreDisplayName = nullptr;
    std::vector<BYTE> m_storeEntryId;
    bool m_bStoreClosed = false;
    bool m_bMaintenanceMode = false;
    HANDLE m_hSyncCompletedEvent = nullptr;
    bool m_bSyncInProgress = false;
    bool m_bNotifyOnSyncDone = false;
    ULONG m_nServerErrors = 0;
    BOOL m_bFatalComErrorLogged = FALSE;
    ULONG m_syncMsgTypes = 0;
    Util::CriticalSection m_csBESConfigSync;
    int m_nContextNumber = 0;
    clock_t m_lastTriggeredSync = 0;
    Util::CriticalSection m_csLastTriggeredSync;

    static volatile LONG m_cStoreContexts;
};

}  // namespace Korvex::Store
