/*
 * Turns MAPI's background search folders into a blocking call. DoSynchronousSearch creates the
 * folder, subscribes to its completion, starts the search and waits on an event that the
 * notification callback sets. The folder then stays open for the caller to read, until
 * DeleteSearchFolder removes it from the store. FindAppointment uses the same path to open the
 * calendar item that has a given property value.
 */
#include "Sync/CStoreSearchBase.h"

#include <mapicode.h>
#include <mapiutil.h>

#include "IdMap/StoreRootFinder.h"
#include "Logging/KorvexLogging.h"
#include "Mapi/GuardedWrites.h"
#include "ScopedInterface.h"
#include "Mapi/Memory.h"
#include "Mapi/SearchComplete.h"
#include "ScopedRowSet.h"
#include "Sync/SynchronizerLog.h"
#include "Threading/DispatchableWait.h"

namespace Korvex::Sync {

namespace {

using Util::ScopedInterface;
using Util::ScopedRowSet;

const wchar_t kSource[] = L"src\\Sp\\Sync\\CStoreSearchBase.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }

constexpr ULONG kRowsPerRead = 10;

// Removes the advise connection when the scope ends.
struct AdviseConnection {
    // Filled in only after Advise has succeeded, so a failed call is not undone. It is declared
    // after the sink and so goes first, ending the notifications before the sink is released.
    IMsgStore *store = nullptr;
    ULONG connection = 0;
    ~AdviseConnection()
    {
        if (store && connection) {
            store->Unadvise(connection);
        }
    }
};

// Deletes the search folder when the scope ends, whatever path left it.
struct SearchFolderCleanup {
    CStoreSearchBase &search;
    ~SearchFolderCleanup() { search.DeleteSearchFolder(); }
};

}  // namespace

CStoreSearchBase::CStoreSearchBase(IMsgStore *store) : CStoreSearchBase(store, INVALID_HANDLE_VALUE) {}

CStoreSearchBase::CStoreSearchBase(IMsgStore *store, HANDLE stopEvent) : m_pStore(store), m_hStopEvent(stopEvent)
{
    // An auto-reset event, initially unset. If it cannot be created, DoSynchronousSearch refuses
    // to run.
    m_hCompletionEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // A null handle and INVALID_HANDLE_VALUE both mean that there is no stop event; only the
    // second form is kept.
    if (!m_hStopEvent) {
        m_hStopEvent = INVALID_HANDLE_VALUE;
    }
}

CStoreSearchBase::~CStoreSearchBase()
{
    if (m_hCompletionEvent) {
        CloseHandle(m_hCompletionEvent);
    }
    // Only lets go of the interfaces. The folder in the store is removed by DeleteSearchFolder,
    // which whoever ran the search has to call first.
    ReleaseFolders();
    m_searchFolderEid.Clear();
}

// Nulls each pointer after its release, so it can run again, as it does when the destructor
// follows DeleteSearchFolder.
void CStoreSearchBase::ReleaseFolders()
{
    if (m_pSearchFolder) {
        m_pSearchFolder->Release();
        m_pSearchFolder = nullptr;
    }
    if (m_pSearchRootFolder) {
        m_pSearchRootFolder->Release();
        m_pSearchRootFolder = nullptr;
    }
}

HRESULT CStoreSearchBase::DoSynchronousSearch(const wchar_t *folderName, SRestriction *restriction)
{
    const wchar_t *function = L"CStoreSearchBase::DoSynchronousSearch";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, folderName ? folderName : L"");
    if (!m_pStore || !folderName || !restriction || !m_hCompletionEvent) {
        return E_INVALIDARG;
    }
    // A second search on the same object starts from a clean state.
    DeleteSearchFolder();
    HRESULT hr = Mapi::GetStoreRootFinder(m_pStore, &m_pSearchRootFolder);
    if (FAILED(hr) || !m_pSearchRootFolder) {
        Error(function, __LINE__)(L"could not open the search root, hr: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    // OPEN_IF_EXISTS takes over a folder of the same name that is already there, where the call
    // would otherwise fail with a collision.
    hr = m_pSearchRootFolder->CreateFolder(FOLDER_SEARCH, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(folderName)),
                                           reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"")), &IID_IMAPIFolder,
                                           MAPI_UNICODE | OPEN_IF_EXISTS, &m_pSearchFolder);
    if (FAILED(hr) || !m_pSearchFolder) {
        Error(function, __LINE__)(L"could not create the search folder, hr: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    Mapi::CEntryID ipm;
    if (FAILED(hr = Mapi::GetIpmSubtreeEntry(m_pStore, ipm))) {
        Error(function, __LINE__)(L"could not read the IPM subtree's entry id, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedInterface<IMAPIAdviseSink> sink;
    // The sink gets this as a bare pointer and does not keep the object alive, so the subscription
    // must end before the object does. It ends when this method returns.
    if (FAILED(hr = HrAllocAdviseSink(&CStoreSearchBase::OnNotify, this, sink.Out())) || !sink) {
        Error(function, __LINE__)(L"HrAllocAdviseSink failed, hr: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    // Needed before Advise, which listens on this id, and before the first notification, which is
    // compared with it.
    m_searchFolderEid = m_pSearchFolder;
    if (m_searchFolderEid.IsEmpty()) {
        return MAPI_E_INVALID_ENTRYID;
    }
    AdviseConnection advise;
    // Subscribed before the criteria are set: a short search could otherwise finish with nobody
    // listening, and the wait would run to its timeout.
    if (FAILED(hr = m_pStore->Advise(m_searchFolderEid, m_searchFolderEid, fnevSearchComplete, sink.Get(),
                                     &advise.connection))) {
        Error(function, __LINE__)(L"Advise failed, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    advise.store = m_pStore;
    // Reset before the search starts, so that a search done at once is not missed.
    ResetEvent(m_hCompletionEvent);
    // The IPM subtree is the only container listed; RECURSIVE_SEARCH extends the search to the
    // folders below it. RESTART_SEARCH makes a reused folder search afresh.
    ENTRYLIST containers{1, ipm};
    if (FAILED(hr = m_pSearchFolder->SetSearchCriteria(restriction, &containers,
                                                       RESTART_SEARCH | RECURSIVE_SEARCH | BACKGROUND_SEARCH))) {
        Error(function, __LINE__)(L"SetSearchCriteria failed, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    // A false result is reported as a timeout. The folder is left in place, for the caller to
    // delete on this path too.
    if (!Util::DispatchableWait(m_hCompletionEvent, m_dwTimeoutMs, m_hStopEvent)) {
        Error(function, __LINE__)(L"Search timeout");
        return MAPI_E_TIMEOUT;
    }
    return S_OK;
}

void CStoreSearchBase::DeleteSearchFolder()
{
    const wchar_t *function = L"CStoreSearchBase::DeleteSearchFolder";
    // The folder's own interface is dropped before the folder is deleted, but the root must stay
    // open until then, because the deletion goes through it.
    if (m_pSearchFolder) {
        m_pSearchFolder->Release();
        m_pSearchFolder = nullptr;
    }
    if (m_pSearchRootFolder && !m_searchFolderEid.IsEmpty()) {
        HRESULT hr = Mapi::WrapDeleteFolder(m_pSearchRootFolder, m_searchFolderEid, m_searchFolderEid, 0, nullptr, 0);
        // A failure is only logged: this runs from destructors, which have no result to return.
        if (FAILED(hr)) {
            Error(function, __LINE__)(L"could not delete the search folder, hr: 0x%x", static_cast<unsigned>(hr));
        }
    }
    // With the id empty, a second call deletes nothing. That matters because both the start of a
    // search and the scope guards call this.
    m_searchFolderEid.Clear();
    ReleaseFolders();
}

// A static function, since MAPI calls a plain function pointer; context is the object passed to
// HrAllocAdviseSink.
LONG STDAPICALLTYPE CStoreSearchBase::OnNotify(LPVOID context, ULONG count, LPNOTIFICATION notifications)
{
    if (context) {
        static_cast<CStoreSearchBase *>(context)->OnSearchNotification(count, notifications);
    }
    return 0;
}

void CStoreSearchBase::OnSearchNotification(ULONG count, LPNOTIFICATION notifications)
{
    // The event is set only for a completion that names this object's folder, so other
    // notifications do not end the wait.
    if (Mapi::NamesSearchComplete(m_pStore, count, notifications, m_searchFolderEid)) {
        SetEvent(m_hCompletionEvent);
    }
}

HRESULT CStoreSearchBase::FindAppointment(SPropValue *value, IUnknown **found, bool forExport)
{
    const wchar_t *function = L"CStoreSearchBase::FindAppointment";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, L"");
    if (!found) {
        return E_INVALIDARG;
    }
    *found = nullptr;
    // The result is nulled before these checks, so a caller that ignores the error does not use a
    // stale pointer.
    if (!value || !m_pStore) {
        return E_INVALIDARG;
    }
    // Stays in force for later searches on this object as well.
    m_dwTimeoutMs = kApptSearchTimeoutMs;
    // Calendar items only: a meeting message carries the same global object id, and the message
    // that asks is usually one of them.
    SPropValue calendarClass{};
    calendarClass.ulPropTag = PR_MESSAGE_CLASS_W;
    calendarClass.Value.lpszW = const_cast<wchar_t *>(L"IPM.Appointment");
    SRestriction both[2] = {};
    both[0].rt = RES_PROPERTY;
    both[0].res.resProperty.relop = RELOP_EQ;
    both[0].res.resProperty.ulPropTag = value->ulPropTag;
    both[0].res.resProperty.lpProp = value;
    both[1].rt = RES_CONTENT;
    // The prefix match also accepts derived classes such as IPM.Appointment.Custom, while
    // IPM.Schedule.Meeting.Request fails it.
    both[1].res.resContent.ulFuzzyLevel = FL_PREFIX | FL_IGNORECASE;
    both[1].res.resContent.ulPropTag = PR_MESSAGE_CLASS_W;
    both[1].res.resContent.lpProp = &calendarClass;
    SRestriction restriction{};
    restriction.rt = RES_AND;
    restriction.res.resAnd.cRes = 2;
    // The restriction points into these locals and at the caller's value, so all of them must stay
    // alive until the search has been started.
    restriction.res.resAnd.lpRes = both;

    // Declared before the table and the rows, so that both are freed before the folder is deleted.
    SearchFolderCleanup cleanup{*this};
    // Searches for export use a folder name of their own, so the two kinds do not open each
    // other's folder.
    HRESULT hr = DoSynchronousSearch(forExport ? kExportApptSearchFolderName : kApptSearchFolderName, &restriction);
    if (FAILED(hr)) {
        return hr;
    }
    ScopedInterface<IMAPITable> contents;
    if (FAILED(hr = m_pSearchFolder->GetContentsTable(MAPI_UNICODE, contents.Out())) || !contents) {
        Error(function, __LINE__)(L"could not open the search folder's contents, hr: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : E_FAIL;
    }
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    if (FAILED(hr = contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
        Error(function, __LINE__)(L"SetColumns failed, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    ScopedRowSet rows;
    if (FAILED(hr = contents->QueryRows(kRowsPerRead, 0, rows.Out()))) {
        Error(function, __LINE__)(L"QueryRows failed, hr: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    // Only the first row is used: if several items match, the first in table order wins. The tag
    // check rejects a row whose entry id came back as an error.
    if (!rows || rows->cRows == 0 || rows->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID) {
        return MAPI_E_NOT_FOUND;
    }
    const SBinary &entryId = rows->aRow[0].lpProps[0].Value.bin;
    ULONG type = 0;
    // The message is opened before the guard deletes the folder. A search folder only links to its
    // messages, so the item survives, and the caller owns the reference in found.
    return m_pSearchFolder->OpenEntry(entryId.cb, reinterpret_cast<LPENTRYID>(entryId.lpb), nullptr, MAPI_BEST_ACCESS,
                                      &type, found);
}

}  // namespace Korvex::Sync
