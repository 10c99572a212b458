// The folder object's operations that record changes: new messages and folders, deletions,
// emptying and read flags.
#include <mapicode.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <map>
#include <memory>
#include <vector>

#include "Account/BESConfigSyncManager.h"
#include "Base/StringUtil.h"
#include "Context/IStoreContext.h"
#include "Context/StoreContextManager.h"
#include "Diagnostics/MapiDump.h"
#include "Environment/ProcessIdentity.h"
#include "Errors/C_Exception.h"
#include "Holders/ScopedConvertedString.h"
#include "Logging/KVXLogging.h"
#include "Mapi/CEntryID.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/Folder.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/InfoDumps.h"
#include "Mapi/ItemType.h"
#include "Mapi/Memory.h"
#include "Mapi/PrimaryStore.h"
#include "Objects/KorvexMAPIFolder.h"
#include "Objects/KorvexMessage.h"
#include "Objects/ObjectLog.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/ObjectManager.h"
#include "Rpc/UserSession.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/ChangeManager.h"
#include "Sync/ChangeRecord.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;
using Util::ScopedBuffer;
using Util::ScopedInterface;

namespace {

constexpr const wchar_t *kObjSource = L"src\\Sp\\Objects\\KorvexMAPIFolderChanges.cpp";

#define KVX_FOLDER_NAME(Method) L"Korvex::Store::KorvexMAPIFolder::" #Method

// Every row's PR_ENTRYID (with its PR_MESSAGE_FLAGS when asked) of a table of the folder.
struct EntryRows {
    std::vector<Mapi::CEntryID> ids;
    std::vector<LONG> flags;
    std::vector<Sync::KnownItem> items;  // read with the names
};

// With the names, the flags and what a record needs of each message are read too.
EntryRows ReadEntryRows(IMAPITable *table, bool withFlags, Mapi::NamedProps *names = nullptr)
{
    EntryRows out;
    const ULONG idTag = names ? names->GetPropTag(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG) : PR_NULL;
    SizedSPropTagArray(4, columns) = {names ? 4u : withFlags ? 2u : 1u,
                                      {PR_ENTRYID, PR_MESSAGE_FLAGS, PR_MESSAGE_CLASS_W, idTag}};
    SRowSet *rows = nullptr;
    if (!table || FAILED(HrQueryAllRows(table, reinterpret_cast<SPropTagArray *>(&columns), nullptr, nullptr, 0, &rows)) ||
        !rows) {
        return out;
    }
    for (ULONG r = 0; r < rows->cRows; ++r) {
        const SRow &row = rows->aRow[r];
        if (row.cValues < 1 || row.lpProps[0].ulPropTag != PR_ENTRYID || !row.lpProps[0].Value.bin.cb) {
            continue;
        }
        out.ids.emplace_back(row.lpProps[0].Value.bin);
        out.flags.push_back((withFlags || names) && row.cValues > 1 && row.lpProps[1].ulPropTag == PR_MESSAGE_FLAGS
                                ? row.lpProps[1].Value.l
                                : 0);
        if (names) {
            Sync::KnownItem item;
            if (row.cValues > 2 && row.lpProps[2].ulPropTag == PR_MESSAGE_CLASS_W && row.lpProps[2].Value.lpszW) {
                item.type = Mapi::MsgClassToItemType(row.lpProps[2].Value.lpszW);
            }
            if (row.cValues > 3 && row.lpProps[3].ulPropTag == idTag) {
                item.korvexId = row.lpProps[3].Value.l;
            }
            out.items.push_back(item);
        }
    }
    FreeProws(rows);
    return out;
}

// An entry list over the ids (the ids must outlive it).
struct IdList {
    explicit IdList(std::vector<Mapi::CEntryID> &ids)
    {
        for (Mapi::CEntryID &id : ids) {
            bins.push_back(*static_cast<SBinary *>(id));
        }
        list.cValues = static_cast<ULONG>(bins.size());
        list.lpbin = bins.empty() ? nullptr : bins.data();
    }
    std::vector<SBinary> bins;
    ENTRYLIST list{0, nullptr};
};

// The read state of a message; -1 when it cannot be read.
int IsRead(IMsgStore *store, const SBinary &eid)
{
    ULONG type = 0;
    ScopedInterface<IMessage> message;
    ScopedBuffer<SPropValue> flags;
    if (!store || !eid.cb ||
        FAILED(store->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), &IID_IMessage, 0, &type,
                                reinterpret_cast<IUnknown **>(message.Out()))) ||
        !message || FAILED(HrGetOneProp(message.Get(), PR_MESSAGE_FLAGS, flags.Out())) || !flags ||
        flags->ulPropTag != PR_MESSAGE_FLAGS) {
        return -1;
    }
    return (flags->Value.l & MSGFLAG_READ) != 0 ? 1 : 0;
}

// A list that claims entries but has no array: the local store would read through null.
bool IsBrokenList(const ENTRYLIST *list) { return list && list->cValues && !list->lpbin; }

// The parent of an object, empty when the object does not open.
Mapi::CEntryID ParentOf(IMsgStore *store, const SBinary &eid)
{
    ULONG type = 0;
    ScopedInterface<IMAPIProp> object;
    if (!store || !eid.cb ||
        FAILED(store->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), nullptr, 0, &type,
                                reinterpret_cast<IUnknown **>(object.Out()))) ||
        !object) {
        return {};
    }
    return Mapi::CEntryID(object.Get(), PR_PARENT_ENTRYID);
}

// Moves the records of from into into.
void Append(Sync::PendingChanges &into, Sync::PendingChanges &&from)
{
    for (Sync::PendingChanges::Entry &entry : from.entries) {
        into.entries.push_back(entry);
    }
    from.entries.clear();
}

}  // namespace

std::vector<Mapi::CEntryID> KorvexMAPIFolder::PlacesOf(const Sync::PendingChanges &pending)
{
    std::vector<Mapi::CEntryID> places;
    for (const Sync::PendingChanges::Entry &entry : pending.entries) {
        places.push_back(ParentOf(InnerStore(), entry.record->ObjectEid()));
    }
    return places;
}

void KorvexMAPIFolder::SettleDeletions(Sync::ChangeManager &manager, Sync::PendingChanges &pending,
                                       const std::vector<Mapi::CEntryID> &places, HRESULT hr)
{
    if (FAILED(hr)) {
        manager.Abort(pending);
        return;
    }
    // Recorded only for an object that left its place (a partial completion keeps some; a move
    // within the store keeps the entry id).
    Sync::PendingChanges gone, kept;
    for (size_t i = 0; i < pending.entries.size(); ++i) {
        Sync::PendingChanges::Entry &entry = pending.entries[i];
        const Mapi::CEntryID now = ParentOf(InnerStore(), entry.record->ObjectEid());
        const bool left = now.IsEmpty() || i >= places.size() || places[i].IsEmpty() || !(now == places[i]);
        (left ? gone : kept).entries.push_back(entry);
    }
    pending.entries.clear();  // the entries moved
    manager.Abort(kept);
    manager.Commit(gone);
}

STDMETHODIMP KorvexMAPIFolder::CreateMessage(LPCIID lpInterface, ULONG ulFlags, LPMESSAGE *lppMessage)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(CreateMessage), IdText());
    HRESULT hr = m_pInner->CreateMessage(lpInterface, ulFlags, lppMessage);
    if (SUCCEEDED(hr) && lppMessage && *lppMessage) {
        ObjectManager::WrapObject(MAPI_MESSAGE, static_cast<IMsgStore *>(m_pStore),
                                  reinterpret_cast<IUnknown **>(lppMessage));
        if (FolderChangesTracked()) {
            if (KorvexMessage *message = KorvexMessage::FromObject(*lppMessage)) {
                message->MarkAsNew();
                message->Release();
            }
        }
    }
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::CreateFolder(ULONG ulFolderType, LPTSTR lpszFolderName, LPTSTR lpszFolderComment,
                                            LPCIID lpInterface, ULONG ulFlags, LPMAPIFOLDER *lppFolder)
{
    const wchar_t *function = KVX_FOLDER_NAME(CreateFolder);
    ObjectLog::ApiBlock block(function, IdText());
    const wchar_t *thisName = m_pwszName ? m_pwszName : L"";
    if (ulFlags & MAPI_UNICODE) {
        const auto *name = reinterpret_cast<const wchar_t *>(lpszFolderName);
        const auto *comment = reinterpret_cast<const wchar_t *>(lpszFolderComment);
        ObjectLog::Comment()(L" name(%s) comment(%s) name(%s)", name ? name : L"(null)", comment ? comment : L"(null)",
                             thisName);
    } else {
        const auto *name = reinterpret_cast<const char *>(lpszFolderName);
        const auto *comment = reinterpret_cast<const char *>(lpszFolderComment);
        ObjectLog::Comment()(L" create-name(%S) comment(%S) this(%x) name(%s)", name ? name : "(null)",
                             comment ? comment : "(null)", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this)),
                             thisName);
    }
    ScopedInterface<IStoreContext> context(Context());
    if (!context) {
        ObjectLog::Error(kObjSource, function, __LINE__)(L"Failed to find context for store");
        return E_FAIL;
    }
    SpecialFolderEid junk = context->GetSpecialFolders().GetSpecialFolderEid(MapiSpecialFolders::JunkEmail);
    if (junk.cb && SameEntry(junk, m_eid)) {
        ObjectLog::Comment()(L"Can't create a subfolder of junk, returning MAPI_E_NO_SUPPORT");
        return MAPI_E_NO_SUPPORT;
    }
    Util::ScopedConvertedString<wchar_t> converted;
    const wchar_t *name = reinterpret_cast<const wchar_t *>(lpszFolderName);
    const wchar_t *comment = reinterpret_cast<const wchar_t *>(lpszFolderComment);
    Util::ScopedConvertedString<wchar_t> convertedComment;
    if (!(ulFlags & MAPI_UNICODE)) {
        if (lpszFolderName) {
            converted.Reset(Util::AnsiiToUnicode(reinterpret_cast<const char *>(lpszFolderName), CP_ACP));
        }
        if (lpszFolderComment) {
            convertedComment.Reset(Util::AnsiiToUnicode(reinterpret_cast<const char *>(lpszFolderComment), CP_ACP));
        }
        name = converted.Get();
        comment = convertedComment.Get();
        ulFlags |= MAPI_UNICODE;
    }
    if (IsInvalidFolderName(name)) {
        return E_INVALIDARG;
    }
    if (IsReservedSubFolderName(name, FALSE)) {
        ObjectLog::Warning(kObjSource, function, __LINE__)(L"new folder name clashes with reserved folder name");
        return MAPI_E_COLLISION;
    }
    auto *wideName = reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name));
    auto *wideComment = reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(comment));
    bool isNew = true;
    HRESULT hr = m_pInner->CreateFolder(ulFolderType, wideName, wideComment, lpInterface, ulFlags & ~OPEN_IF_EXISTS,
                                        lppFolder);
    if (hr == MAPI_E_COLLISION && (ulFlags & OPEN_IF_EXISTS)) {
        hr = m_pInner->CreateFolder(ulFolderType, wideName, wideComment, lpInterface, ulFlags, lppFolder);
        isNew = false;
    }
    if (SUCCEEDED(hr) && lppFolder && *lppFolder) {
        IMAPIFolder *created = *lppFolder;
        Mapi::UpdateChangeKey(created);
        if (Mapi::UpdateFolderModificationTime(created, m_pNamedProps)) {
            Mapi::WrapSaveChanges(created, KEEP_OPEN_READWRITE, TRUE);
        }
        if (ulFolderType == FOLDER_GENERIC && isNew && FolderChangesTracked() && InnerStore()) {
            Sync::ChangeManager(InnerStore()).CreateFolder(created);
        }
        ObjectManager::WrapObject(MAPI_FOLDER, static_cast<IMsgStore *>(m_pStore),
                                  reinterpret_cast<IUnknown **>(lppFolder));
    }
    if (Mapi::IsBESKVX() && std::wcscmp(name, L"BlackBerryHandheldInfo") == 0 && m_pStore && !m_pStore->IsPrimary() &&
        Util::GetApplicationType() == Util::AppTypeBlackBerryAgent && Rpc::UserSession::IsBESConfigUpdateSupported() &&
        Rpc::UserSession::IsBESConfigUpdateEnabled() && !Mapi::IsBESConfigInitialized(InnerStore()) &&
        Mapi::Folder(m_pInner, InnerStore()).IsRootFolder()) {
        try {
            Util::AutoCriticalSection hold(context->GetBESConfigSyncLock());
            Sync::BESConfigSyncManager::GetInstance()->DownloadFromServer(context.Get());
        } catch (Util::C_Exception &exception) {
            Util::RethrowOriginalCException(exception);
        } catch (...) {
            ObjectLog::Error(kObjSource, function, __LINE__)(L"Unexpected exception caught while downloading BES Config data");
        }
    }
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::DeleteMessages(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                              ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(DeleteMessages), IdText());
    if (IsBrokenList(lpMsgList)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    ::DumpEntryList(lpMsgList);
    IMsgStore *store = InnerStore();
    std::unique_ptr<Sync::ChangeManager> manager;
    Sync::PendingChanges pending;
    if (MessageChangesTracked() && store && lpMsgList && lpMsgList->lpbin) {
        manager = std::make_unique<Sync::ChangeManager>(store);
        pending = manager->PendDeleteMessages(lpMsgList);
    }
    const std::vector<Mapi::CEntryID> places = PlacesOf(pending);
    HRESULT hr = m_pInner->DeleteMessages(lpMsgList, ulUIParam, lpProgress, ulFlags);
    if (manager) {
        SettleDeletions(*manager, pending, places, hr);
    }
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::DeleteFolder(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulUIParam,
                                            LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    const wchar_t *function = KVX_FOLDER_NAME(DeleteFolder);
    ObjectLog::ApiBlock block(function, IdText());
    ObjectLog::Comment()(L"%s %s this(%x) name(%s)", (ulFlags & DEL_FOLDERS) ? L"DEL_FOLDERS" : L"",
                         (ulFlags & DEL_MESSAGES) ? L"DEL_MESSAGES" : L"",
                         static_cast<unsigned>(reinterpret_cast<UINT_PTR>(this)), m_pwszName ? m_pwszName : L"");
    if ((ulFlags & (DEL_FOLDERS | DEL_MESSAGES)) != (DEL_FOLDERS | DEL_MESSAGES)) {
        return MAPI_E_HAS_MESSAGES;
    }
    IMsgStore *store = InnerStore();
    ULONG type = 0;
    ScopedInterface<IMAPIFolder> target;
    bool search = false;
    if (store && cbEntryID && lpEntryID &&
        SUCCEEDED(store->OpenEntry(cbEntryID, lpEntryID, &IID_IMAPIFolder, 0, &type,
                                   reinterpret_cast<IUnknown **>(target.Out()))) &&
        target) {
        int isSearch = 0;
        Mapi::Folder access(target.Get(), store);
        search = SUCCEEDED(access.IsSearchFolder(&isSearch)) && isSearch;
        // The server's own folders stay; a success code here made callers take them for deleted.
        if (IsSystemFolder(target.Get(), store)) {
            ObjectLog::Comment()(L"a system folder cannot be deleted, returning MAPI_E_NO_SUPPORT");
            return MAPI_E_NO_SUPPORT;
        }
    }
    std::unique_ptr<Sync::ChangeManager> manager;
    Sync::PendingChanges pending;
    if (FolderChangesTracked() && !search && target && store) {
        manager = std::make_unique<Sync::ChangeManager>(store);
        pending = manager->PendDeleteFolder(cbEntryID, lpEntryID);
    }
    target.Reset();
    const std::vector<Mapi::CEntryID> places = PlacesOf(pending);
    HRESULT hr = m_pInner->DeleteFolder(cbEntryID, lpEntryID, ulUIParam, lpProgress, ulFlags);
    if (manager) {
        SettleDeletions(*manager, pending, places, hr);
    }
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::EmptyFolder(ULONG ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(EmptyFolder), IdText());
    ObjectLog::Comment()(L" name(%s)", m_pwszName ? m_pwszName : L"");
    IMsgStore *store = InnerStore();
    std::unique_ptr<Sync::ChangeManager> manager;
    Sync::PendingChanges pending;
    if (FolderChangesTracked() && store) {
        manager = std::make_unique<Sync::ChangeManager>(store);
        ScopedInterface<IMAPITable> contents;
        if (SUCCEEDED(m_pInner->GetContentsTable(MAPI_UNICODE, contents.Out())) && contents) {
            EntryRows rows = ReadEntryRows(contents.Get(), false);
            if (!rows.ids.empty()) {
                IdList list(rows.ids);
                pending = manager->PendDeleteMessages(&list.list);
            }
        }
        // The local store empties the sub-folders too, with or without DEL_ASSOCIATED: each is
        // recorded, and kept out of the records if it stays.
        ScopedInterface<IMAPITable> children;
        if (SUCCEEDED(m_pInner->GetHierarchyTable(MAPI_UNICODE, children.Out())) && children) {
            EntryRows rows = ReadEntryRows(children.Get(), false);
            for (Mapi::CEntryID &id : rows.ids) {
                Append(pending, manager->PendDeleteFolder(id, id));
            }
        }
    }
    const std::vector<Mapi::CEntryID> places = PlacesOf(pending);
    HRESULT hr = m_pInner->EmptyFolder(ulUIParam, lpProgress, ulFlags);
    if (manager) {
        SettleDeletions(*manager, pending, places, hr);
    }
    return hr;
}

STDMETHODIMP KorvexMAPIFolder::SetReadFlags(LPENTRYLIST lpMsgList, ULONG ulUIParam, LPMAPIPROGRESS lpProgress,
                                            ULONG ulFlags)
{
    ObjectLog::ApiBlock block(KVX_FOLDER_NAME(SetReadFlags), IdText());
    const bool receiptOnly = (ulFlags & GENERATE_RECEIPT_ONLY) != 0;
    const bool clear = (ulFlags & CLEAR_READ_FLAG) != 0;
    ObjectLog::Comment()(L"updateFlag(%s) nMsgs(%d) clearFlag(%s) name(%s)", receiptOnly ? L"FALSE" : L"TRUE",
                         lpMsgList ? static_cast<int>(lpMsgList->cValues) : -1, clear ? L"TRUE" : L"FALSE",
                         m_pwszName ? m_pwszName : L"");
    if (IsBrokenList(lpMsgList)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    IMsgStore *store = InnerStore();
    const bool record = MessageChangesTracked() && !receiptOnly && store;
    EntryRows before;
    // Whether the message is in this folder, where its record then goes without opening it again.
    std::vector<bool> here;
    if (record && !lpMsgList) {
        ScopedInterface<IMAPITable> contents;
        if (SUCCEEDED(m_pInner->GetContentsTable(MAPI_UNICODE, contents.Out())) && contents) {
            before = ReadEntryRows(contents.Get(), true, m_pNamedProps);
        }
        here.assign(before.ids.size(), true);
    } else if (record) {
        for (ULONG i = 0; i < lpMsgList->cValues; ++i) {
            const SBinary &eid = lpMsgList->lpbin[i];
            ULONG type = 0;
            ScopedInterface<IMessage> message;
            SizedSPropTagArray(2, tags) = {2, {PR_MESSAGE_FLAGS, PR_PARENT_ENTRYID}};
            ULONG count = 0;
            ScopedBuffer<SPropValue> values;
            if (!eid.cb || !eid.lpb ||
                FAILED(store->OpenEntry(eid.cb, reinterpret_cast<ENTRYID *>(eid.lpb), &IID_IMessage, 0, &type,
                                        reinterpret_cast<IUnknown **>(message.Out()))) ||
                !message ||
                FAILED(message->GetProps(reinterpret_cast<SPropTagArray *>(&tags), 0, &count, values.Out())) ||
                !values || count != 2 || values.Get()[0].ulPropTag != PR_MESSAGE_FLAGS) {
                continue;
            }
            const SPropValue &parent = values.Get()[1];
            ULONG same = 0;
            here.push_back(parent.ulPropTag == PR_PARENT_ENTRYID && m_eid.cb &&
                           SUCCEEDED(store->CompareEntryIDs(parent.Value.bin.cb,
                                                            reinterpret_cast<ENTRYID *>(parent.Value.bin.lpb), m_eid.cb,
                                                            reinterpret_cast<ENTRYID *>(m_eid.lpb), 0, &same)) &&
                           same);
            before.ids.emplace_back(eid);
            before.flags.push_back(values.Get()[0].Value.l);
        }
    }
    // Only the messages whose read state really changes are recorded.
    std::unique_ptr<Sync::ChangeManager> manager;
    Sync::PendingChanges pending;
    if (record) {
        manager = std::make_unique<Sync::ChangeManager>(store);
        for (size_t i = 0; i < before.ids.size(); ++i) {
            const bool read = (before.flags[i] & MSGFLAG_READ) != 0;
            if (read == !clear) {
                continue;
            }
            // A row of this folder's contents tells what the record needs; a listed message is opened.
            Append(pending, i < before.items.size()
                                ? manager->PendEditMetaData(before.ids[i], FALSE, before.items[i], m_pInner)
                                : manager->PendEditMetaData(before.ids[i], FALSE, nullptr, here[i] ? m_pInner : nullptr));
        }
    }
    HRESULT hr = m_pInner->SetReadFlags(lpMsgList, ulUIParam, lpProgress, ulFlags);
    if (manager) {
        // A call that changed only some messages (a partial completion, entries that failed)
        // commits the edits of those alone.
        Sync::PendingChanges changed, unchanged;
        std::map<Mapi::CEntryID, LONG> after;
        if (SUCCEEDED(hr) && !pending.entries.empty()) {
            ScopedInterface<IMAPITable> contents;
            if (SUCCEEDED(m_pInner->GetContentsTable(MAPI_UNICODE, contents.Out())) && contents) {
                EntryRows rows = ReadEntryRows(contents.Get(), true);
                for (size_t i = 0; i < rows.ids.size(); ++i) {
                    after.emplace(rows.ids[i], rows.flags[i]);
                }
            }
        }
        const int wanted = clear ? 0 : 1;
        for (Sync::PendingChanges::Entry &entry : pending.entries) {
            const SBinary &eid = entry.record->ObjectEid();
            const auto row = after.find(Mapi::CEntryID(eid));
            const int read = row != after.end() ? ((row->second & MSGFLAG_READ) != 0 ? 1 : 0) : IsRead(store, eid);
            (SUCCEEDED(hr) && read == wanted ? changed : unchanged).entries.push_back(entry);
        }
        pending.entries.clear();  // the entries moved
        const size_t updated = changed.entries.size();
        manager->Abort(unchanged);
        manager->Commit(changed);
        ObjectLog::Comment()(L"updated(%d)", static_cast<int>(updated));
    }
    return hr;
}

}  // namespace Korvex::Store
