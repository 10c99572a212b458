// The stale message reaper "MSG_REAP": every period it deletes, in every registered store, the
// local messages older than MaxEmailAge days and what has lain in Deleted Items for over a day,
// and drops the deleted messages' server ids from the store's id map.
#include "Context/StoreContextManager.h"

#include <mapiutil.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "Context/MapiStoreFolders.h"
#include "Environment/ProcessIdentity.h"
#include "IdMap/IdMapper.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "ScopedMapiInitialize.h"
#include "ScopedRowSet.h"
#include "Settings/RegUtil.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\StaleMessageReaper.cpp";
constexpr const wchar_t *kForFolder = L"Korvex::Store::StoreContextManager::DeleteStaleMessagesForFolder";
constexpr ULONGLONG kDayUnits = 864000000000ULL;
constexpr DWORD kDefaultCleanFreqHours = 24;
constexpr DWORD kReaperStopWaitMs = 10000;

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

ULONGLONG AsNumber(const FILETIME &time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME AsFileTime(ULONGLONG units)
{
    return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

bool KeepsItsItems(const wchar_t *containerClass)
{
    static const wchar_t *const kKept[] = {L"IPF.Contact", L"IPF.Appointment", L"IPF.Task", L"IPF.StickyNote",
                                           L"IPF.Journal"};
    return std::any_of(std::begin(kKept), std::end(kKept),
                       [containerClass](const wchar_t *kept) { return _wcsicmp(containerClass, kept) == 0; });
}

bool SameEntry(IMsgStore *store, const SBinary &a, const SBinary &b)
{
    if (!a.cb || !b.cb) {
        return false;
    }
    ULONG result = 0;
    return SUCCEEDED(store->CompareEntryIDs(a.cb, reinterpret_cast<LPENTRYID>(a.lpb), b.cb,
                                            reinterpret_cast<LPENTRYID>(b.lpb), 0, &result)) &&
           result;
}

bool StillThere(IMsgStore *store, const SBinary &entryId)
{
    ULONG type = 0;
    IUnknown *object = nullptr;
    const HRESULT hr =
        store->OpenEntry(entryId.cb, reinterpret_cast<LPENTRYID>(entryId.lpb), nullptr, 0, &type, &object);
    if (object) {
        object->Release();
    }
    return hr != MAPI_E_NOT_FOUND;
}

// The server ids of the folder's messages and of those in its sub-folders, at any depth.
void CollectServerIds(IMAPIFolder *folder, IMsgStore *inner, ULONG idTag, std::vector<long> &serverIds)
{
    Util::ScopedInterface<IMAPITable> contents;
    if (SUCCEEDED(folder->GetContentsTable(MAPI_UNICODE, contents.Out())) && contents) {
        SizedSPropTagArray(1, idColumn) = {1, {idTag}};
        Util::ScopedRowSet rows;
        if (SUCCEEDED(HrQueryAllRows(contents.Get(), reinterpret_cast<LPSPropTagArray>(&idColumn), nullptr, nullptr, 0,
                                     rows.Out())) &&
            rows) {
            for (ULONG i = 0; i < rows->cRows; ++i) {
                if (rows->aRow[i].lpProps[0].ulPropTag == idTag) {
                    serverIds.push_back(rows->aRow[i].lpProps[0].Value.l);
                }
            }
        }
    }
    Util::ScopedInterface<IMAPITable> hierarchy;
    if (FAILED(folder->GetHierarchyTable(MAPI_UNICODE, hierarchy.Out())) || !hierarchy) {
        return;
    }
    SizedSPropTagArray(1, eidColumn) = {1, {PR_ENTRYID}};
    Util::ScopedRowSet children;
    if (FAILED(HrQueryAllRows(hierarchy.Get(), reinterpret_cast<LPSPropTagArray>(&eidColumn), nullptr, nullptr, 0,
                              children.Out())) ||
        !children) {
        return;
    }
    for (ULONG i = 0; i < children->cRows; ++i) {
        const SPropValue &eid = children->aRow[i].lpProps[0];
        ULONG type = 0;
        Util::ScopedInterface<IMAPIFolder> child;
        if (eid.ulPropTag == PR_ENTRYID &&
            SUCCEEDED(inner->OpenEntry(eid.Value.bin.cb, reinterpret_cast<LPENTRYID>(eid.Value.bin.lpb), nullptr, 0,
                                       &type, reinterpret_cast<IUnknown **>(child.Out()))) &&
            child && type == MAPI_FOLDER) {
            CollectServerIds(child.Get(), inner, idTag, serverIds);
        }
    }
}

// Empties the thread's message queue; true when WM_QUIT was among the messages.
bool DrainMessages()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            return true;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return false;
}

}  // namespace

bool StoreContextManager::StaleCutoff(const FILETIME &now, ULONG days, FILETIME &cutoff)
{
    const ULONGLONG at = AsNumber(now);
    // Checked before the product, which wraps for ages above some 21 million days.
    if (days > at / kDayUnits) {
        return false;
    }
    const ULONGLONG span = static_cast<ULONGLONG>(days) * kDayUnits;
    cutoff = AsFileTime(at - span);
    return true;
}

DWORD StoreContextManager::ReaperWaitMs(DWORD hours)
{
    const ULONGLONG ms = static_cast<ULONGLONG>(hours ? hours : kDefaultCleanFreqHours) * 3600000ULL;
    // INFINITE would never fire.
    return static_cast<DWORD>(std::min<ULONGLONG>(ms, INFINITE - 1));
}

DWORD WINAPI StoreContextManager::StaleMessageReaperProc(LPVOID parameter)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::StaleMessageReaperProc";
    g_logger.SetThreadName(L"MSG_REAP", 1, 1, 0, L"");
    auto *manager = static_cast<StoreContextManager *>(parameter);
    if (!manager) {
        ErrorLine(function, __LINE__)(L"Invalid store context manager pointer passed to thread");
        return 0;
    }
    MSG peek;
    PeekMessageW(&peek, nullptr, 0, 0, PM_NOREMOVE);  // the queue StopReaperThread posts to
    Util::ScopedMapiInitialize mapi;
    DWORD maxAge = 0;
    DWORD hours = kDefaultCleanFreqHours;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Korvex", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        Util::RegUtil::ReadDwordValue(key, L"MaxEmailAge", maxAge);
        Comment()(L"Maximum Email age is %d days", static_cast<int>(maxAge));
        Util::RegUtil::ReadDwordValue(key, L"StaleMessageCleanFreq", hours);
        RegCloseKey(key);
    }
    if (static_cast<LONG>(maxAge) <= 0) {
        Comment()(L"Exiting thread as MaxEmailAge is not specified");
        return 0;
    }
    const DWORD periodMs = ReaperWaitMs(hours);
    Comment()(L"dwStaleMessageCleanFreqMillis: %d", static_cast<int>(periodMs));
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(0, nullptr, FALSE, periodMs, QS_ALLINPUT);
        if (result == WAIT_TIMEOUT) {
            Comment()(L"Timer fired...calling DeleteStaleMessages.");
            bool quit = false;
            manager->DeleteStaleMessages(maxAge, quit);
            if (quit) {
                Comment()(L"we have been signalled to quit.");
                return 0;
            }
            continue;
        }
        if (result != WAIT_OBJECT_0) {
            ErrorLine(function, __LINE__)(L"MsgWaitForMultipleObjects failed: 0x%x", static_cast<unsigned>(GetLastError()));
            return 1;
        }
        if (DrainMessages()) {
            Comment()(L"WM_QUIT received...exitting thread.");
            return 0;
        }
    }
}

HRESULT StoreContextManager::DeleteStaleMessages(ULONG maxAgeDays, bool &quit)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::DeleteStaleMessages";
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    std::unique_ptr<std::vector<IStoreContext *>> contexts(GetStoreContextsAsVector());
    if (!contexts) {
        ErrorLine(function, __LINE__)(L"could not get store contexts from the store context manager.");
        ErrorLine(function, __LINE__)(L"no store contexts...could not build the vector from the store manager.");
        return E_FAIL;
    }
    {
        AutoFreeStoreContextVector release(contexts.get());
        if (contexts->empty()) {
            Comment()(L"no stores to reap.");
        }
        for (IStoreContext *context : *contexts) {
            if (!context) {
                continue;
            }
            const wchar_t *name = context->GetStoreDisplayName();
            Comment()(L"Reaping store : %s", name ? name : L"");
            IMsgStore *inner = context->GetInnerStore();
            MapiSpecialFolders &folders = context->GetSpecialFolders();
            struct Pass {
                ULONG id;
                ULONG days;
            };
            for (const Pass pass : {Pass{MapiSpecialFolders::IpmSubtree, maxAgeDays}, Pass{MapiSpecialFolders::DeletedItems, 1}}) {
                SpecialFolderEid eid = folders.GetSpecialFolderEid(pass.id);
                if (!eid.cb || !inner) {
                    continue;
                }
                ULONG type = 0;
                Util::ScopedInterface<IMAPIFolder> folder;
                if (FAILED(inner->OpenEntry(eid.cb, reinterpret_cast<LPENTRYID>(eid.lpb), nullptr, MAPI_BEST_ACCESS,
                                            &type, reinterpret_cast<IUnknown **>(folder.Out()))) ||
                    !folder) {
                    continue;
                }
                ULONG tag = PR_CREATION_TIME;
                if (pass.id == MapiSpecialFolders::DeletedItems) {
                    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(folder.Get());
                    tag = names ? NAMED_PROP(Mapi::NamedProps::PR_KORVEX_DELETED_ON, PT_SYSTIME, names) : PR_NULL;
                }
                DeleteStaleMessagesForFolder(folder.Get(), context, pass.days, now, tag, quit);
                if (quit) {
                    Comment()(L"we have been signalled to quit.");
                    return S_OK;
                }
            }
        }
    }
    return S_OK;
}

HRESULT StoreContextManager::DeleteStaleMessagesForFolder(IMAPIFolder *folder, IStoreContext *context, ULONG days,
                                                          FILETIME now, ULONG timeTag, bool &quit)
{
    if (DrainMessages()) {
        Comment()(L"found in WM_QUIT in our message queue...shutting thread down.");
        quit = true;
        return S_OK;
    }
    if (!folder || !context) {
        return E_INVALIDARG;
    }
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(folder);
    if (!names) {
        ErrorLine(kForFolder, __LINE__)(L"- could not init name props...");
        return E_FAIL;
    }
    IMsgStore *inner = context->GetInnerStore();
    if (!inner) {
        return E_INVALIDARG;
    }
    if (!Mapi::IsBESKVX() && MapiSpecialFolders::IsDraftsFolder(folder, inner)) {
        return S_OK;
    }
    Util::ScopedBuffer<SPropValue> own;
    HrGetOneProp(folder, PR_ENTRYID, own.Out());
    // Unsent mail waits in the Outbox whatever its age.
    SpecialFolderEid outbox = context->GetSpecialFolders().GetSpecialFolderEid(MapiSpecialFolders::Outbox);
    if (own && SameEntry(inner, own->Value.bin, outbox)) {
        return S_OK;
    }
    FILETIME cutoff{};
    if (!StaleCutoff(now, days, cutoff)) {
        // The age reaches back before any time a store can hold: nothing is that old.
        return S_OK;
    }
    const ULONG deletedOnTag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_DELETED_ON, PT_SYSTIME, names);
    const ULONG idTag = NAMED_PROP(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG, names);

    Util::ScopedInterface<IMAPITable> hierarchy;
    HRESULT hr = folder->GetHierarchyTable(MAPI_UNICODE, hierarchy.Out());
    if (FAILED(hr) || !hierarchy) {
        ErrorLine(kForFolder, __LINE__)(L"GetHierarchyTable failed %x", static_cast<unsigned>(hr));
        return hr;
    }
    SizedSPropTagArray(2, folderColumns) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_W}};
    if (FAILED(hr = hierarchy->SetColumns(reinterpret_cast<LPSPropTagArray>(&folderColumns), 0))) {
        ErrorLine(kForFolder, __LINE__)(L"SetColumns failed %x", static_cast<unsigned>(hr));
        return hr;
    }
    ULONG count = 0;
    if (FAILED(hr = hierarchy->GetRowCount(0, &count))) {
        ErrorLine(kForFolder, __LINE__)(L"GetRowCount failed %x", static_cast<unsigned>(hr));
        return hr;
    }
    Util::ScopedRowSet subFolders;
    if (count) {
        if (FAILED(hr = hierarchy->QueryRows(static_cast<LONG>(count), 0, subFolders.Out()))) {
            ErrorLine(kForFolder, __LINE__)(L"QueryRows failed %x", static_cast<unsigned>(hr));
            return hr;
        }
        if (subFolders && subFolders->cRows != count) {
            Comment()(L"Asked for %d rows, but got %d rows", static_cast<int>(count), static_cast<int>(subFolders->cRows));
        }
    }
    hierarchy.Reset();
    for (ULONG i = 0; subFolders && i < subFolders->cRows; ++i) {
        const SRow &row = subFolders->aRow[i];
        if (row.lpProps[0].ulPropTag != PR_ENTRYID) {
            continue;
        }
        SBinary childId = row.lpProps[0].Value.bin;
        ULONG type = 0;
        Util::ScopedInterface<IMAPIFolder> child;
        if (FAILED(inner->OpenEntry(childId.cb, reinterpret_cast<LPENTRYID>(childId.lpb), nullptr, MAPI_BEST_ACCESS,
                                    &type, reinterpret_cast<IUnknown **>(child.Out()))) ||
            !child || type != MAPI_FOLDER) {
            continue;
        }
        const wchar_t *childName = row.lpProps[1].ulPropTag == PR_DISPLAY_NAME_W ? row.lpProps[1].Value.lpszW : nullptr;
        if (childName) {
            Comment()(L"Found folder %ls", childName);
        }
        DeleteStaleMessagesForFolder(child.Get(), context, days, now, timeTag, quit);
        Util::ScopedBuffer<SPropValue> deletedOn;
        if (!quit && SUCCEEDED(HrGetOneProp(child.Get(), deletedOnTag, deletedOn.Out())) && deletedOn &&
            AsNumber(deletedOn->Value.ft) <= AsNumber(cutoff)) {
            // Read before the delete; dropped from the id map only once the folder is gone.
            std::vector<long> goneIds;
            CollectServerIds(child.Get(), inner, idTag, goneIds);
            child.Reset();
            Comment()(L"Deleting folder %ls", childName ? childName : L"");
            const HRESULT deleted = Mapi::Folder(folder, inner).DeleteFolder(childId.cb, childId.lpb);
            if (deleted == S_OK) {
                if (Mapi::IdMapper *mapper = context->GetIdMapper()) {
                    for (const long serverId : goneIds) {
                        mapper->Remove(serverId);
                    }
                }
            } else {
                ErrorLine(kForFolder, __LINE__)(L"DeleteFolder answered 0x%x", static_cast<unsigned>(deleted));
            }
            Comment()(L"Done deleting folder");
        }
        if (quit) {
            Comment()(L"we have been signalled to quit.");
            return S_OK;
        }
    }

    Util::ScopedBuffer<SPropValue> containerClass;
    hr = HrGetOneProp(folder, PR_CONTAINER_CLASS_W, containerClass.Out());
    if (hr != MAPI_E_NOT_FOUND && (FAILED(hr) || !containerClass || KeepsItsItems(containerClass->Value.lpszW))) {
        return S_OK;
    }
    if (timeTag == PR_NULL) {
        return S_OK;
    }

    Util::ScopedInterface<IMAPITable> contents;
    if (FAILED(hr = folder->GetContentsTable(MAPI_UNICODE, contents.Out())) || !contents) {
        ErrorLine(kForFolder, __LINE__)(L"GetContentsTable failed %x", static_cast<unsigned>(hr));
        return hr;
    }
    SizedSPropTagArray(3, messageColumns) = {3, {PR_ENTRYID, idTag, PR_MESSAGE_CLASS_W}};
    if (FAILED(hr = contents->SetColumns(reinterpret_cast<LPSPropTagArray>(&messageColumns), 0))) {
        ErrorLine(kForFolder, __LINE__)(L"SetColumns failed %x", static_cast<unsigned>(hr));
        return hr;
    }
    Comment()(L"Preparing restriction for current folder");
    SPropValue limit{};
    limit.ulPropTag = timeTag;
    limit.Value.ft = cutoff;
    SRestriction restriction{};
    restriction.rt = RES_PROPERTY;
    restriction.res.resProperty.relop = RELOP_LE;
    restriction.res.resProperty.ulPropTag = timeTag;
    restriction.res.resProperty.lpProp = &limit;
    Util::ScopedRowSet stale;
    if (FAILED(hr = HrQueryAllRows(contents.Get(), nullptr, &restriction, nullptr, 0, stale.Out()))) {
        return hr;
    }
    contents.Reset();
    if (!stale || !stale->cRows) {
        return S_OK;
    }
    std::vector<SBinary> ids;
    std::vector<std::pair<SBinary, long>> serverIds;
    for (ULONG i = 0; i < stale->cRows; ++i) {
        const SRow &row = stale->aRow[i];
        if (row.lpProps[0].ulPropTag != PR_ENTRYID) {
            continue;
        }
        ids.push_back(row.lpProps[0].Value.bin);
        if (row.lpProps[1].ulPropTag == idTag) {
            serverIds.emplace_back(row.lpProps[0].Value.bin, row.lpProps[1].Value.l);
        }
    }
    Mapi::IdMapper *mapper = context->GetIdMapper();
    Comment()(L"found %d messages in current folder. pIdMapper = 0x%x", static_cast<int>(ids.size()),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(mapper)));
    if (ids.empty()) {
        return S_OK;
    }
    ENTRYLIST list{static_cast<ULONG>(ids.size()), ids.data()};
    Comment()(L"deleting found messages");
    hr = folder->DeleteMessages(&list, 0, nullptr, 0);
    if (hr != S_OK) {
        ErrorLine(kForFolder, __LINE__)(L"DeleteMessages answered 0x%x", static_cast<unsigned>(hr));
    }
    // Only messages that are gone lose their server ids.
    if (mapper) {
        for (const auto &[entryId, serverId] : serverIds) {
            if (hr == S_OK || !StillThere(inner, entryId)) {
                mapper->Remove(serverId);
            }
        }
    }
    return S_OK;
}

void StoreContextManager::StopReaperThread()
{
    if (!m_hReaperThread) {
        return;
    }
    Comment()(L"Reaper thread handle is not closed.");
    // The thread makes its queue as it starts; a post before that is tried again.
    for (int i = 0; i < 100 && !PostThreadMessageW(m_dwReaperThreadId, WM_QUIT, 0, 0) &&
                    WaitForSingleObject(m_hReaperThread, 0) == WAIT_TIMEOUT;
         ++i) {
        Sleep(10);
    }
    Comment()(L"Waiting for reaper thread to exit.");
    WaitForSingleObject(m_hReaperThread, kReaperStopWaitMs);
    CloseHandle(m_hReaperThread);
    m_hReaperThread = nullptr;
    m_dwReaperThreadId = 0;
    Comment()(L"Reaper thread has exited.");
}

bool StoreContextManager::StartReaperThread()
{
    if (m_hReaperThread) {
        return true;
    }
    Comment()(L"Initializing Stale message reaper thread");
    m_hReaperThread = CreateThread(nullptr, 0, &StoreContextManager::StaleMessageReaperProc, this, 0, &m_dwReaperThreadId);
    if (!m_hReaperThread) {
        ErrorLine(L"Korvex::Store::StoreContextManager::InitializeStartThreads", __LINE__)(
            L"Failed to create stale message reaper thread. Error 0x%x", static_cast<unsigned>(GetLastError()));
        return false;
    }
    Comment()(L"Successfully initialized stale message reaper thread");
    return true;
}

}  // namespace Korvex::Store
