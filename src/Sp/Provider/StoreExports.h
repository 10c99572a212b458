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
    static void SyncSignatures(int pull, int push);
    static HRESULT GetPrimaryStoreEid(BYTE **entryId, ULONG *size, const wchar_t *profileName);
    static Mapi::IdMapper *IdMapperFromAcntGuid(const std::wstring &accountGuid);
    static std::wstring AcntGuidFromStore(const SPropValue *storeEntryId);
    static HRESULT OnStartup();
    static HRESULT OnShutdown();
    static HRESULT OnAbortShutdown();

    // A non-delivery report for the refused message in the Inbox of its own store, announced as
    // new mail; 1 when made and announced, 0 for every failure.
    static LONG CreateNDRForSecondaryStore(IMessage *message, const wchar_t *body);
    // The same in the profile's primary store, not announced; 1 or 0.
    static LONG CreateNDRForPrimaryStore(IMessage *message, const wchar_t *body, const wchar_t *profileName);
    // Display names and addresses of the recipients of the meeting's calendar item (the series, or
    // the exception the message is about); the caller frees the rows with FreeProws.
    static HRESULT GetMeetingRecipients(IMAPIProp *item, SRowSet **rows);
};

}  // namespace Korvex::Store
