// Applies category renames to the items that carry them, on its own thread "KEYWUPDR": it takes
// the pending rename messages from the default store's inbox, finds the items of the named store
// that list the old name in their keywords with a temporary search folder, replaces the name and
// deletes the pending message. A rename that fails stays for the next pass.
//   CKeywordsUpdater::GetInstance()->Start();
//   ...
//   CKeywordsUpdater::GetInstance()->Stop();
//   CKeywordsUpdater::GetInstance()->WaitForShutdown();
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"
#include "Mapi/CEntryID.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Mapi {

class KVXRPC_API CKeywordsUpdater {
public:
    // The process's updater, made on first use.
    static CKeywordsUpdater *GetInstance();
    ~CKeywordsUpdater();
    CKeywordsUpdater(const CKeywordsUpdater &) = delete;
    CKeywordsUpdater &operator=(const CKeywordsUpdater &) = delete;

    // Starts the worker unless one runs.
    void Start();
    // The worker ends after the pending message it handles; a search wait ends at once.
    void Stop();
    // Waits up to 30 s for the worker to end; a worker that has not ended is left running (logged).
    void WaitForShutdown();
    bool IsRunning();

    // Advise-sink callback; the context is the updater.
    static LONG STDAPICALLTYPE OnNotifySearchComplete(void *context, ULONG count, LPNOTIFICATION notifications);

    // Tests: completion notifications are ignored while held, so a search wait lasts.
    static void HoldSearchCompletionForTesting(bool hold);

    // The name of the search folder a rename uses, and how long it waits for its search.
    static constexpr const wchar_t *kSearchFolderName = L"Korvex Tag Rename Search Folder";
    static constexpr DWORD kSearchWaitMs = 300000;
    static constexpr DWORD kShutdownWaitMs = 30000;

protected:
    CKeywordsUpdater();

    void OnSearchComplete(ULONG count, LPNOTIFICATION notifications);
    // One pass; 1 when a pending message was consumed.
    HRESULT DoRenameCategories();
    HRESULT DoProcessPendingPendingRenameMsg(const SBinary &entryId);
    HRESULT DoProcessTargetMessageKeywords(const SBinary &entryId, ULONG keywordsTag, const wchar_t *oldName,
                                           const wchar_t *newName);

private:
    static DWORD WINAPI RenamerThread(LPVOID parameter);
    bool Stopping() const;
    HRESULT SearchAndRename(IMsgStore *store, const wchar_t *oldName, const wchar_t *newName);

    HANDLE m_hThread = nullptr;
    HANDLE m_hSearchComplete = nullptr;
    HANDLE m_hStop = nullptr;
    CEntryID m_searchFolder;
    Util::CriticalSection m_lock;
    LONG m_running = 0;
};

}  // namespace Korvex::Mapi
