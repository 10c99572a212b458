// A synchronous search over the whole personal-folder tree of one local store: a temporary search
// folder under the store's search root, a recursive background search, a wait for the store's
// search-complete notification that keeps the thread's window messages flowing, then the result
// read from the folder, which the caller deletes again.
//   CStoreSearchBase search(innerStore);
//   IUnknown *found = nullptr;
//   hr = search.FindAppointment(&cleanGlobalId, &found, true);   // deletes its search folder
// A stop event cuts the wait short (MAPI_E_TIMEOUT). Failures are HRESULTs; nothing throws.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "Mapi/CEntryID.h"

namespace Korvex::Sync {

class CStoreSearchBase {
public:
    static constexpr DWORD kDefaultTimeoutMs = 300000;
    static constexpr DWORD kApptSearchTimeoutMs = 120000;

    static constexpr const wchar_t *kApptSearchFolderName = L"Korvex Appt Search Folder";
    static constexpr const wchar_t *kExportApptSearchFolderName = L"Korvex XP Appt Search Folder";

    explicit CStoreSearchBase(IMsgStore *store);
    CStoreSearchBase(IMsgStore *store, HANDLE stopEvent);
    CStoreSearchBase(const CStoreSearchBase &) = delete;
    CStoreSearchBase &operator=(const CStoreSearchBase &) = delete;
    // Does not delete the search folder.
    virtual ~CStoreSearchBase();

    // One search into the folder of that name (reused when an earlier search left it); the folder
    // stays for the caller to read. MAPI_E_TIMEOUT when the time-out passed or the stop event came
    // first. The advise connection is gone when this returns.
    HRESULT DoSynchronousSearch(const wchar_t *folderName, SRestriction *restriction);
    // Deletes the search folder when one was made; safe to call more than once.
    void DeleteSearchFolder();

    // The first calendar item whose property equals value, opened into found; MAPI_E_NOT_FOUND when
    // none. The search folder is deleted on every path.
    HRESULT FindAppointment(SPropValue *value, IUnknown **found, bool forExport);

    DWORD GetTimeout() const { return m_dwTimeoutMs; }
    void SetTimeout(DWORD timeoutMs) { m_dwTimeoutMs = timeoutMs; }
    IMAPIFolder *GetSearchFolder() const { return m_pSearchFolder; }

protected:
    IMsgStore *Store() const { return m_pStore; }

private:
    static LONG STDAPICALLTYPE OnNotify(LPVOID context, ULONG count, LPNOTIFICATION notifications);
    void OnSearchNotification(ULONG count, LPNOTIFICATION notifications);
    void ReleaseFolders();

    DWORD m_dwTimeoutMs = kDefaultTimeoutMs;
    HANDLE m_hCompletionEvent = nullptr;
    Mapi::CEntryID m_searchFolderEid;
    IMsgStore *m_pStore;                 // not referenced
    IMAPIFolder *m_pSearchFolder = nullptr;
    IMAPIFolder *m_pSearchRootFolder = nullptr;
    HANDLE m_hStopEvent = INVALID_HANDLE_VALUE;
};

}  // namespace Korvex::Sync
