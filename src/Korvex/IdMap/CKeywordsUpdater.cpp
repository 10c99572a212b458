/*
 * Renames Outlook categories on stored items from one background thread. Each pass reads the
 * pending rename messages among the default inbox's associated items, finds the items with the old
 * keyword through a search folder, rewrites them and deletes the handled message. Start, Stop and
 * WaitForShutdown control the thread; m_lock guards the running flag, the thread handle and the
 * searched folder's id. Two events link the threads: m_hStop asks the worker to end, and
 * m_hSearchComplete is set by the MAPI callback to wake it. Passes repeat as long as the last one
 * removed a message.
 */
#include "IdMap/CKeywordsUpdater.h"

#include <mapiguid.h>
#include <mapiutil.h>
#include <mapix.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "IdMap/DefaultStoreInbox.h"
#include "IdMap/StoreRootFinder.h"
#include "KorvexTrace.h"
#include "Mapi/Memory.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/SearchComplete.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedRowSet.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/DispatchableWait.h"
#include "Threading/ThreadFlags.h"

namespace Korvex::Mapi {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\IdMap\\CKeywordsUpdater.cpp";

using Util::AutoCriticalSection;
using Util::ScopedBuffer;
using Util::ScopedInterface;
using Util::ScopedRowSet;
using namespace Util::LogBits;

constexpr ULONG kBatch = 10;
// {00020329-0000-0000-C000-000000000046}: the public strings, where Outlook keeps "Keywords".
GUID g_publicStrings = {0x00020329, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Atomic because the setter and the notification callback can run on different threads.
std::atomic<bool> g_holdCompletion{false};

// Asked for anew at each use, and the callers test for null before they go on.
IMAPISupport *Support()
{
    return Rpc::UserSession::GetSupportObject(Rpc::UserSession::GetGlobalProfileName());
}

}  // namespace

// The static is built on the first call, and the language makes that safe when several threads
// call at once.
CKeywordsUpdater *CKeywordsUpdater::GetInstance()
{
    static CKeywordsUpdater instance;
    return &instance;
}

CKeywordsUpdater::CKeywordsUpdater()
{
    // Auto-reset: one completion releases one wait and then clears itself.
    m_hSearchComplete = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Manual-reset: once set it stays set, so each later Stopping() check sees it until Start
    // resets it.
    m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// Closing the thread handle does not end or await the thread; WaitForShutdown does the waiting.
CKeywordsUpdater::~CKeywordsUpdater()
{
    for (HANDLE handle : {m_hThread, m_hSearchComplete, m_hStop}) {
        if (handle) {
            CloseHandle(handle);
        }
    }
}

void CKeywordsUpdater::HoldSearchCompletionForTesting(bool hold)
{
    g_holdCompletion = hold;
}

// Does nothing while a worker runs, even one already asked to stop; a new one can start only after
// the old one has cleared m_running.
void CKeywordsUpdater::Start()
{
    const wchar_t *function = L"Korvex::Mapi::CKeywordsUpdater::Start";
    AutoCriticalSection guard(m_lock);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"got category processor lock");
    if (m_running) {
        return;
    }
    // The handle of a finished worker is kept until the next start, and must be closed before it
    // is overwritten.
    if (m_hThread) {
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    // This has to come before CreateThread, or the new worker would see the earlier stop request
    // and end at once.
    ResetEvent(m_hStop);
    // The thread keeps the library loaded until it has ended.
    HMODULE module = nullptr;
    // This call adds a reference to the module. The worker gives it back when it exits, or the
    // failure branch below does when no thread was created.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RenamerThread),
                            &module)) {
        KVX_RPC_ERROR(function)(L"failed to hold the module: %u", static_cast<unsigned>(GetLastError()));
        return;
    }
    m_hThread = CreateThread(nullptr, 0, RenamerThread, this, 0, nullptr);
    if (m_hThread) {
        // Still under the lock: a worker that ends at once has to wait for it before clearing the
        // flag, so its 0 cannot be overwritten by this 1.
        m_running = 1;
    } else {
        KVX_RPC_ERROR(function)(L"CreateThread failed: %u", static_cast<unsigned>(GetLastError()));
        FreeLibrary(module);
    }
}

// Only signals the request and returns; the worker notices it at its next check or while it waits
// for a search.
void CKeywordsUpdater::Stop()
{
    AutoCriticalSection guard(m_lock);
    KVX_RPC_COMMENT(AreaGeneral, General)(L"got category processor lock");
    SetEvent(m_hStop);
}

void CKeywordsUpdater::WaitForShutdown()
{
    const wchar_t *function = L"Korvex::Mapi::CKeywordsUpdater::WaitForShutdown";
    HANDLE thread = nullptr;
    {
        AutoCriticalSection guard(m_lock);
        KVX_RPC_COMMENT(AreaGeneral, General)(L"got category processor lock");
        // The duplicate stays valid after the lock is released, even if Start closes m_hThread
        // meanwhile. The wait must run without the lock, because the worker needs it to clear
        // m_running before it can end.
        if (!m_running || !m_hThread ||
            !DuplicateHandle(GetCurrentProcess(), m_hThread, GetCurrentProcess(), &thread, SYNCHRONIZE, FALSE, 0)) {
            return;
        }
        // Stopping first: a worker that is not asked to stop may run a long while.
        SetEvent(m_hStop);
    }
    // A timeout is only logged: the worker keeps running and the caller goes on.
    if (WaitForSingleObject(thread, kShutdownWaitMs) == WAIT_TIMEOUT) {
        KVX_RPC_ERROR(function)(L"the keyword updater has not ended within %u ms", static_cast<unsigned>(kShutdownWaitMs));
    }
    CloseHandle(thread);
}

// The worker clears the flag shortly before it exits, so false does not mean that the thread has
// already ended.
bool CKeywordsUpdater::IsRunning()
{
    AutoCriticalSection guard(m_lock);
    return m_running != 0;
}

bool CKeywordsUpdater::Stopping() const
{
    // A zero timeout makes this a poll, and the manual-reset event is not used up by it.
    return WaitForSingleObject(m_hStop, 0) == WAIT_OBJECT_0;
}

// Runs passes until one removes nothing, fails, or a stop is requested. MAPI is initialized and
// uninitialized on this same thread, and only when initialization succeeded is it undone.
DWORD WINAPI CKeywordsUpdater::RenamerThread(LPVOID parameter)
{
    auto *updater = static_cast<CKeywordsUpdater *>(parameter);
    HMODULE module = nullptr;
    // Fetches the module handle without adding a reference, since the one taken by Start is what
    // gets released at the end.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&RenamerThread), &module);
    g_logger.SetThreadName(L"KEYWUPDR", 1, 0, 0, L"");
    DWORD code = 0xFFFFFFFF;
    const bool initialized = SUCCEEDED(MAPIInitialize(nullptr));
    if (initialized) {
        HRESULT hr = S_OK;
        // A result of 1 means that messages were removed, so another pass looks for ones added or
        // passed over meanwhile.
        do {
            hr = updater->DoRenameCategories();
        } while (!updater->Stopping() && hr == 1);
        code = SUCCEEDED(hr) ? 0 : 0xFFFFFFFF;
    } else {
        KVX_RPC_ERROR(L"Korvex::Mapi::CKeywordsUpdater::RenamerThread")(L"MAPIInitialize failed");
    }
    {
        // The guard needs its own block: FreeLibraryAndExitThread does not return, so a guard
        // still in scope there would never release the lock.
        AutoCriticalSection guard(updater->m_lock);
        updater->m_running = 0;
    }
    if (initialized) {
        MAPIUninitialize();
    }
    // Releases the module and ends the thread in one system call. With a separate FreeLibrary the
    // code could be unloaded while it still runs. The return after it only satisfies the
    // signature.
    FreeLibraryAndExitThread(module, code);
    return code;
}

// One pass over the pending messages. Returns 1 when at least one was removed, 0 when none was or
// a stop came before reading, and a failure code when the inbox or its table cannot be read.
HRESULT CKeywordsUpdater::DoRenameCategories()
{
    const wchar_t *function = L"Korvex::Mapi::CKeywordsUpdater::DoRenameCategories";
    if (Stopping()) {
        return 0;
    }
    ScopedInterface<IMsgStore> store;
    ScopedInterface<IMAPIFolder> inbox;
    HRESULT hr = OpenDefaultStoreInbox(store.Out(), inbox.Out());
    if (FAILED(hr)) {
        return hr;
    }
    if (Stopping()) {
        return 0;
    }
    ScopedInterface<IMAPITable> table;
    // Associated contents are the folder's hidden items, not its normal mail.
    if (FAILED(hr = inbox->GetContentsTable(MAPI_ASSOCIATED | MAPI_UNICODE, table.Out()))) {
        KVX_RPC_ERROR(function)(L"failed to open the inbox's associated contents: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    // The column order fixes the index in each row: the entry id is lpProps[0] below.
    SizedSPropTagArray(3, columns) = {3, {PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_PENDING_RENAME_STORE_ENTRYID}};
    SPropValue renameClass{};
    renameClass.ulPropTag = PR_MESSAGE_CLASS_W;
    renameClass.Value.lpszW = const_cast<wchar_t *>(kRenameCategoryClass);
    SRestriction parts[2] = {};
    // A row must match the class as a whole, ignoring case, and also carry the store entry id,
    // without which the rename could not be carried out.
    parts[0].rt = RES_CONTENT;
    parts[0].res.resContent.ulFuzzyLevel = FL_FULLSTRING | FL_IGNORECASE;
    parts[0].res.resContent.ulPropTag = PR_MESSAGE_CLASS_W;
    parts[0].res.resContent.lpProp = &renameClass;
    parts[1].rt = RES_EXIST;
    parts[1].res.resExist.ulPropTag = PR_PENDING_RENAME_STORE_ENTRYID;
    SRestriction both{};
    both.rt = RES_AND;
    both.res.resAnd.cRes = 2;
    both.res.resAnd.lpRes = parts;
    if (FAILED(hr = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0)) ||
        FAILED(hr = table->Restrict(&both, 0))) {
        KVX_RPC_ERROR(function)(L"failed to select the pending renames: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    bool consumed = false;
    bool stopping = false;
    while (!stopping) {
        ScopedRowSet rows;
        if (FAILED(hr = table->QueryRows(kBatch, 0, rows.Out()))) {
            KVX_RPC_ERROR(function)(L"QueryRows failed: 0x%x", static_cast<unsigned>(hr));
            return hr;
        }
        if (!rows || rows->cRows == 0) {
            break;
        }
        for (ULONG i = 0; i < rows->cRows && !stopping; ++i) {
            stopping = Stopping();  // this row is still handled
            const SPropValue &entryId = rows->aRow[i].lpProps[0];
            if (entryId.ulPropTag != PR_ENTRYID || entryId.Value.bin.cb == 0) {
                continue;
            }
            const HRESULT renamed = DoProcessPendingPendingRenameMsg(entryId.Value.bin);
            // MAPI_E_HAS_MESSAGES can come from deleting the search folder, the last step of a
            // rename. The items have been handled by then, so the message is finished too.
            if (SUCCEEDED(renamed) || renamed == MAPI_E_HAS_MESSAGES) {
                // ENTRYLIST needs a writable SBinary, hence the copy. It shares the id's bytes
                // with rows, which outlives the call.
                SBinary one = entryId.Value.bin;
                ENTRYLIST list{1, &one};
                inbox->DeleteMessages(&list, 0, nullptr, 0);
                consumed = true;
            } else {
                KVX_RPC_WARNING(function)(L"the rename stays for the next pass: 0x%x", static_cast<unsigned>(renamed));
            }
        }
    }
    // Only removed messages count. If three are pending and all fail, the result is 0 and the
    // thread ends instead of retrying them without pause.
    return consumed ? 1 : 0;
}

// Reads one pending message: the conversation topic holds the old name, the report name holds the
// new one, and the third property identifies the store to search. A failure returned here makes
// the caller keep the message, except MAPI_E_HAS_MESSAGES.
HRESULT CKeywordsUpdater::DoProcessPendingPendingRenameMsg(const SBinary &entryId)
{
    const wchar_t *function = L"Korvex::Mapi::CKeywordsUpdater::DoProcessPendingPendingRenameMsg";
    IMAPISupport *support = Support();
    if (!support) {
        return E_FAIL;
    }
    ScopedInterface<IMessage> message;
    HRESULT hr = OpenEntryThroughSupport(support, entryId, MAPI_MESSAGE, reinterpret_cast<IUnknown **>(message.Out()));
    if (FAILED(hr)) {
        return hr;
    }
    SizedSPropTagArray(3, tags) = {3, {PR_CONVERSATION_TOPIC_W, PR_REPORT_NAME_W, PR_PENDING_RENAME_STORE_ENTRYID}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> values;
    hr = message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, values.Out());
    if (FAILED(hr) || !values || count != 3) {
        return MAPI_E_INVALID_ENTRYID;
    }
    for (ULONG i = 0; i < 3; ++i) {
        // GetProps can succeed with a warning while a missing property comes back as PT_ERROR, so
        // each value is checked before its union is read.
        if (PROP_TYPE(values.Get()[i].ulPropTag) == PT_ERROR) {
            return MAPI_E_INVALID_ENTRYID;
        }
    }
    // Both names point into the values buffer, which therefore has to live until SearchAndRename
    // returns.
    const wchar_t *oldName = values.Get()[0].Value.lpszW;
    const wchar_t *newName = values.Get()[1].Value.lpszW;
    ScopedInterface<IMsgStore> store;
    if (FAILED(hr = OpenEntryThroughSupport(support, values.Get()[2].Value.bin, MAPI_STORE,
                                            reinterpret_cast<IUnknown **>(store.Out())))) {
        KVX_RPC_ERROR(function)(L"failed to open the pending rename's store: 0x%x", static_cast<unsigned>(hr));
        return MAPI_E_INVALID_ENTRYID;
    }
    KVX_RPC_COMMENT(AreaGeneral, General)(L"Renaming category '%s' to '%s'", oldName, newName);
    return SearchAndRename(store.Get(), oldName, newName);
}

// Runs one rename in a store: opens the search folder, registers for its completion, starts the
// search, waits, rewrites each hit and deletes the folder. Failures up to the wait return early
// and leave the folder behind.
HRESULT CKeywordsUpdater::SearchAndRename(IMsgStore *store, const wchar_t *oldName, const wchar_t *newName)
{
    const wchar_t *function = L"Korvex::Mapi::CKeywordsUpdater::SearchAndRename";
    ScopedInterface<IMAPIFolder> root;
    HRESULT hr = GetStoreRootFinder(store, root.Out());
    if (FAILED(hr)) {
        return hr;
    }
    ScopedInterface<IMAPIFolder> search;
    // OPEN_IF_EXISTS takes over a folder left by a pass that was stopped or timed out.
    if (FAILED(hr = root->CreateFolder(FOLDER_SEARCH, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(kSearchFolderName)),
                                       reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(L"")), nullptr,
                                       MAPI_UNICODE | OPEN_IF_EXISTS, search.Out()))) {
        KVX_RPC_ERROR(function)(L"failed to create the search folder: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    CEntryID ipm;
    if (FAILED(hr = GetIpmSubtreeEntry(store, ipm))) {
        return hr;
    }
    MAPINAMEID keywords{&g_publicStrings, MNID_STRING, {}};
    keywords.Kind.lpwstrName = const_cast<wchar_t *>(L"Keywords");
    LPMAPINAMEID names[] = {&keywords};
    ScopedBuffer<SPropTagArray> ids;
    // MAPI_CREATE assigns an id if the store has none for this name yet. The call can succeed and
    // still return an error tag, so the tag is checked as well.
    if (FAILED(hr = search->GetIDsFromNames(1, names, MAPI_CREATE, ids.Out())) || !ids || ids->cValues != 1 ||
        PROP_TYPE(ids->aulPropTag[0]) == PT_ERROR) {
        KVX_RPC_ERROR(function)(L"failed to get the keywords property: 0x%x", static_cast<unsigned>(hr));
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    // The property holds a list of texts, while the value it is compared with is a single text, so
    // the same id is used with two types.
    const ULONG keywordsTag = CHANGE_PROP_TYPE(ids->aulPropTag[0], PT_MV_UNICODE);
    SPropValue wanted{};
    wanted.ulPropTag = CHANGE_PROP_TYPE(ids->aulPropTag[0], PT_UNICODE);
    wanted.Value.lpszW = const_cast<wchar_t *>(oldName);
    SRestriction criteria{};
    criteria.rt = RES_CONTENT;
    // Whole keywords are compared without case: "blue" is found for "Blue", but "Blue team" is
    // not. The comparison in DoProcessTargetMessageKeywords also ignores case.
    criteria.res.resContent.ulFuzzyLevel = FL_FULLSTRING | FL_IGNORECASE;
    criteria.res.resContent.ulPropTag = keywordsTag;
    criteria.res.resContent.lpProp = &wanted;

    ScopedInterface<IMAPIAdviseSink> sink;
    if (FAILED(hr = HrAllocAdviseSink(OnNotifySearchComplete, this, sink.Out()))) {
        KVX_RPC_ERROR(function)(L"HrAllocAdviseSink failed: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    CEntryID searchId(search.Get());
    if (searchId.IsEmpty()) {
        return MAPI_E_INVALID_ENTRYID;
    }
    {
        // Stored before Advise, so that the first notification already finds the right folder to
        // compare with. The lock is needed because the callback may read it on another thread.
        AutoCriticalSection guard(m_lock);
        m_searchFolder = searchId;
    }
    ULONG connection = 0;
    if (FAILED(hr = store->Advise(searchId, searchId, fnevSearchComplete, sink.Get(), &connection))) {
        KVX_RPC_ERROR(function)(L"Advise failed: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    // Its destructor ends the registration on every return below, including a failed search or a
    // timeout. It is declared after sink, so it runs before the sink is released.
    struct Unadvise {
        IMsgStore *store;
        ULONG connection;
        ~Unadvise() { store->Unadvise(connection); }
    } unadvise{store, connection};

    // Reset before the search starts, so that a search done at once is not missed.
    ResetEvent(m_hSearchComplete);
    // The domain is the one IPM subtree folder; RECURSIVE_SEARCH extends it to the folders
    // beneath.
    ENTRYLIST domain{1, ipm};
    if (FAILED(hr = search->SetSearchCriteria(&criteria, &domain, RESTART_SEARCH | RECURSIVE_SEARCH | BACKGROUND_SEARCH))) {
        KVX_RPC_ERROR(function)(L"SetSearchCriteria failed: 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    // The wait ends on completion, on the time limit or on a stop request, and Stopping() tells
    // the last two apart. Both codes are failures, so the pending message stays for a later run.
    if (!Util::DispatchableWait(m_hSearchComplete, kSearchWaitMs, m_hStop)) {
        const bool stopped = Stopping();
        KVX_RPC_WARNING(function)(stopped ? L"stopped while the search ran" : L"the search did not complete in time");
        return stopped ? MAPI_E_USER_CANCEL : MAPI_E_TIMEOUT;
    }
    {
        // The inner block releases the table before the search folder is deleted.
        ScopedInterface<IMAPITable> found;
        SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
        if (FAILED(hr = search->GetContentsTable(0, found.Out())) ||
            FAILED(hr = found->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0))) {
            KVX_RPC_ERROR(function)(L"failed to read the search folder: 0x%x", static_cast<unsigned>(hr));
            return hr;
        }
        // Each item is renamed once: the folder's rows can move while they are read (a late
        // completion of an earlier search of the same folder), and a second pass over an item
        // would rename its next keyword of that name as well.
        std::set<std::vector<BYTE>> renamed;
        for (;;) {
            ScopedRowSet rows;
            if (FAILED(found->QueryRows(kBatch, 0, rows.Out())) || !rows || rows->cRows == 0) {
                break;
            }
            for (ULONG i = 0; i < rows->cRows; ++i) {
                const SPropValue &item = rows->aRow[i].lpProps[0];
                // The set is keyed by the bytes of the entry id, and second is true only for an id
                // not seen before.
                if (item.ulPropTag == PR_ENTRYID &&
                    renamed.emplace(item.Value.bin.lpb, item.Value.bin.lpb + item.Value.bin.cb).second) {
                    // The result is not used, so an item that cannot be opened or saved does not
                    // hold up the rest.
                    DoProcessTargetMessageKeywords(item.Value.bin, keywordsTag, oldName, newName);
                }
            }
        }
    }
    // Our own reference to the folder is dropped before it is deleted by its id.
    search.Reset();
    return WrapDeleteFolder(root.Get(), searchId, searchId, 0, nullptr, 0);
}

// Replaces the first matching keyword only and saves the item. Renaming "Red" to "Crimson" turns
// Red, red, Blue into Crimson, red, Blue.
HRESULT CKeywordsUpdater::DoProcessTargetMessageKeywords(const SBinary &entryId, ULONG keywordsTag,
                                                         const wchar_t *oldName, const wchar_t *newName)
{
    const wchar_t *function = L"Korvex::Mapi::CKeywordsUpdater::DoProcessTargetMessageKeywords";
    IMAPISupport *support = Support();
    if (!support) {
        return E_FAIL;
    }
    ScopedInterface<IMessage> item;
    HRESULT hr = OpenEntryThroughSupport(support, entryId, MAPI_MESSAGE, reinterpret_cast<IUnknown **>(item.Out()));
    if (FAILED(hr)) {
        return hr;
    }
    ScopedBuffer<SPropValue> keywords;
    if (FAILED(hr = HrGetOneProp(item.Get(), keywordsTag, keywords.Out())) || !keywords) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    // The list below is read from the union as MVszW, which is valid only for exactly this type.
    if (keywords->ulPropTag != keywordsTag) {
        KVX_RPC_WARNING(function)(L"the item's keywords are not a list of texts");
        return MAPI_E_BAD_VALUE;
    }
    SWStringArray &list = keywords->Value.MVszW;
    for (ULONG i = 0; i < list.cValues; ++i) {
        if (list.lppszW[i] && CompareStringOrdinal(list.lppszW[i], -1, oldName, -1, TRUE) == CSTR_EQUAL) {
            // Only the pointer is swapped. The new text still belongs to the caller and must last
            // until HrSetOneProp has returned.
            list.lppszW[i] = const_cast<wchar_t *>(newName);
            // Stays in scope through SaveChanges, so it covers both the property write and the
            // save.
            Util::IgnoreChangesSection ignore;
            if (FAILED(hr = HrSetOneProp(item.Get(), keywords.Get()))) {
                KVX_RPC_ERROR(function)(L"failed to write the keywords: 0x%x", static_cast<unsigned>(hr));
                return hr;
            }
            return item->SaveChanges(0);
        }
    }
    // An item without the old keyword is left unsaved and counts as success.
    return S_OK;
}

// MAPI takes a plain function, so the object comes back through the context given to
// HrAllocAdviseSink.
LONG STDAPICALLTYPE CKeywordsUpdater::OnNotifySearchComplete(void *context, ULONG count, LPNOTIFICATION notifications)
{
    if (context) {
        static_cast<CKeywordsUpdater *>(context)->OnSearchComplete(count, notifications);
    }
    return 0;
}

void CKeywordsUpdater::OnSearchComplete(ULONG count, LPNOTIFICATION notifications)
{
    IMAPISupport *support = Support();
    if (!support || !notifications || g_holdCompletion) {
        return;
    }
    CEntryID searchFolder;
    {
        // The id is copied under the lock, so the comparison below runs without holding it.
        AutoCriticalSection guard(m_lock);
        searchFolder = m_searchFolder;
    }
    // Only a completion that names the current search folder wakes the worker; other notifications
    // are ignored.
    if (NamesSearchComplete(support, count, notifications, searchFolder)) {
        SetEvent(m_hSearchComplete);
    }
}

}  // namespace Korvex::Mapi
