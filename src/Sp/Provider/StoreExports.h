// What the plain exports of the store provider do: each reaches the process's store contexts
// (or the module's own state) inside its log block and reports failure as its result, never as an
// exception. The exported names themselves are in the module's entry file.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

namespace Korvex::Mapi {
class IdMapper;
}

namespace Korvex::Store {

class StoreContextManager;

class StoreExports {
public:
    StoreExports() = delete;

    static StoreContextManager *GetStoreContextManager();
    static void DumpKVXState();
    static bool IsOutlookOffline(const wchar_t *profileName);
    static bool SetOutlookOffline(const wchar_t *profileName);
    static void UpdateAllMasterCatListMsgs(const BYTE *bytes, ULONG size, void *sourceContext);
    static void SetForceSaveFlagOnMessage(BOOL value);
    static void ReinitializeOutlookAccounts(const wchar_t *profileName);
    static void SyncSignatures(int flag1, int flag2);
    static HRESULT GetPrimaryStoreEid(BYTE **entryId, ULONG *size, const wchar_t *profileName);
    static Mapi::IdMapper *IdMapperFromAcntGuid(const std::wstring &accountGuid);
    static std::wstring AcntGuidFromStore(const SPropValue *storeEntryId);
    static HRESULT OnStartup();
    static HRESULT OnShutdown();
    static HRESULT OnAbortShutdown();
};

}  // namespace Korvex::Store
