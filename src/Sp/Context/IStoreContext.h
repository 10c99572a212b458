// The state of one opened store (primary, delegate or embedded), reached by every object of that
// store through the context manager. Counted: a context is handed out with one reference that the
// caller drops with Release. The operations are declared in the order of the interface's slots.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapispi.h>
#include <mapix.h>

#include <map>
#include <string>

#include "Com/ComRefCounted.h"
#include "Context/IExecutionBridge.h"
#include "IRefCountedObject.h"
#include "Mapi/Memory.h"

namespace Korvex::Mapi {
class IdMapper;
struct ProfileParams;
}  // namespace Korvex::Mapi
namespace Korvex::Rpc {
class KorvexConnection;
}
namespace Korvex::Sync {
class Synchronizer;
class GalSynchronizer;
class CSynchronizedDownloadCoordinator;
}  // namespace Korvex::Sync
namespace Korvex::Util {
class CriticalSection;
}

namespace Korvex::Store {

class MapiSpecialFolders;

class IStoreContext : public Util::ComRefCounted<Util::IRefCountedObject>, public IExecutionBridge {
public:
    virtual bool InitStoreContext(IMAPISupport *support, const wchar_t *profileName,
                                  const Mapi::ProfileParams &params) = 0;
    virtual bool UninitStoreContext() = 0;
    virtual void PostMSProvLogonInit() = 0;
    virtual BOOL SetInitializationFlag() = 0;
    virtual BOOL HasBeenInitialized() = 0;
    virtual LONG GetRefCount() = 0;
    virtual IMsgStore *GetInnerStore() = 0;
    virtual void StoreClosed() = 0;
    virtual bool IsStoreClosed() = 0;
    virtual BOOL IsPrimaryStore() = 0;
    virtual BOOL IsEmbeddedStore() = 0;
    virtual void SetMaintenanceMode(bool on) = 0;
    virtual bool GetMaintenanceMode() = 0;
    virtual Mapi::IdMapper *GetIdMapper() = 0;
    virtual BOOL InitializeGALMapper(BOOL primary, BOOL newStyle) = 0;
    virtual void UnInitializeGALMapper() = 0;
    virtual Mapi::IdMapper *GetGalIdMapper() = 0;
    virtual Sync::Synchronizer *GetSynchronizer() = 0;
    virtual BOOL TriggerSync(BOOL evenOffline) = 0;
    virtual void StopSynchronizing() = 0;
    virtual void SetSyncInProgress(bool running) = 0;
    virtual bool IsSyncInProgress() = 0;
    virtual void NotifyOnSyncDone(bool notify) = 0;
    virtual HRESULT SyncStoreSynchronous() = 0;
    virtual void ScheduleStoreSync() = 0;
    virtual bool IsStoreSyncScheduled() = 0;
    virtual BOOL InitialSyncStarted() = 0;
    virtual BOOL InitialSyncComplete() = 0;
    virtual HANDLE GetSyncCompletedEvent() = 0;
    virtual ULONG GetSyncMsgTypes() = 0;
    virtual void SetSyncMsgTypes(ULONG types, BOOL forceInitialSync) = 0;
    virtual Sync::GalSynchronizer *GetGalSynchronizer() = 0;
    virtual bool InitiateGalSync() = 0;
    virtual void CompleteResyncGal() = 0;
    virtual void DeltaSyncGal() = 0;
    virtual int SyncSignatures(BOOL startup, BOOL pull, BOOL push, Rpc::KorvexConnection *connection) = 0;
    virtual bool IsBESConfigSyncScheduled() = 0;
    virtual void ScheduleBESConfigSync() = 0;
    virtual Util::CriticalSection &GetBESConfigSyncLock() = 0;
    virtual BOOL GetServerName(Mapi::MapiWString &name) = 0;
    virtual BOOL GetStoreOwnerGuid(GUID &guid) = 0;
    virtual const wchar_t *GetStoreOwnerDisplayName() = 0;
    virtual const wchar_t *GetStoreOwnerEmail() = 0;
    virtual const wchar_t *GetStoreDisplayName() = 0;
    virtual SBinary GetOwnerEntryID() = 0;
    virtual SBinary GetOwnerSearchKey() = 0;
    virtual HRESULT GetSenderDetails(Rpc::KorvexConnection *connection, Mapi::MapiWString &displayName,
                                     Mapi::MapiWString &address) = 0;
    virtual HRESULT GetKXSPrefs(std::map<std::wstring, std::wstring> &prefs) = 0;
    virtual HRESULT SetKXSPrefs(const std::map<std::wstring, std::wstring> &prefs) = 0;
    virtual void GetProfileName(std::wstring &name) = 0;
    virtual MapiSpecialFolders &GetSpecialFolders() = 0;
    virtual BOOL FixSpecialFolderIDMappings() = 0;
    virtual MAPIUID *GetAccountPrefsUID() = 0;
    virtual void CloseConnections() = 0;
    virtual HRESULT ApplyOutlookAccountProperties(IMAPIProp *object, BOOL flag, BOOL ignored) = 0;
    virtual BOOL DoWeNeedToSubmitThisMessage(IMessage *message) = 0;
    virtual bool SkipSyncExceptionForId(LONG itemId) = 0;
    virtual BOOL IsPersonaEmail(const wchar_t *address) = 0;
    virtual BOOL IsPersonaSendStamp(const wchar_t *sendStamp) = 0;
    virtual void RefreshPersonas(IMAPISession *session) = 0;
    virtual void UpdateMasterCatListMsg(const BYTE *data, ULONG size) = 0;
    virtual HRESULT GetLastKDBError() = 0;
    virtual void SetLastKDBError(IMAPISupport *support, HRESULT error) = 0;
    virtual void SetLastKDBError(HRESULT error) = 0;
    virtual void ResetServerErrorCount() = 0;
    virtual ULONG IncrementServerErrorCount() = 0;
    virtual BOOL IsFatalComErrorLogged() = 0;
    virtual void FatalComErrorLogged(BOOL logged) = 0;
    virtual void FixContabForOneFolder(IMsgStore *store, IMAPIFolder *folder) = 0;
    virtual void CommitSearchPathCache() = 0;
    virtual void PostSingleMessageSyncEvent(LONG itemId) = 0;
    virtual Sync::CSynchronizedDownloadCoordinator *GetSynchronizedDownloadCoordinator() = 0;

protected:
    IStoreContext();
    ~IStoreContext() override;
};

}  // namespace Korvex::Store
