// The local-only Sync Issues tree (Conflicts, Local Failures, Server Failures), Junk E-mail and the
// emailed-contacts folder of a store, and the entry ids Outlook finds them by.
#include "Sync/Synchronizer.h"

#include <mapicode.h>
#include <mapiutil.h>

#include <array>
#include <string>
#include <vector>

#include "Context/FolderEntryIdTags.h"
#include "Context/IStoreContext.h"
#include "Context/MapiStoreFolders.h"
#include "Locale/KorvexLocale.h"
#include "Logging/CLogBlock.h"
#include "Mapi/CEntryID.h"
#include "Mapi/Folder.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/GuardedWrites.h"
#include "Mapi/MailFolder.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Objects/KorvexMAPIFolder.h"
#include "Provider/KorvexMsgStore.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/ChangeManager.h"
#include "Sync/SynchronizerLog.h"

namespace Korvex::Sync {

namespace {

using Store::MapiSpecialFolders;
using Util::ScopedBuffer;
using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Sp\\Sync\\SynchronizerFolders.cpp";

TraceVarArgs Error(const wchar_t *function, int line) { return SynchronizerLog::Error(kSource, function, line); }
TraceVarArgs Comment() { return SynchronizerLog::Comment(); }

constexpr ULONG kTagExtendedFolderFlags = PROP_TAG(PT_BINARY, 0x36DA);
// One sub-property: id 1, size 4, value 8.
const BYTE kExtendedFolderFlags[] = {0x01, 0x04, 0x08, 0x00, 0x00, 0x00};

// The five folders in the order of PR_ADDITIONAL_REN_ENTRYIDS.
enum RenElement : size_t { RenConflicts = 0, RenSyncIssues, RenLocalFailures, RenServerFailures, RenJunk, RenCount };

const ULONG kSpecialFolderOf[RenCount] = {MapiSpecialFolders::Conflicts, MapiSpecialFolders::SyncIssues,
                                          MapiSpecialFolders::LocalFailures, MapiSpecialFolders::ServerFailures,
                                          MapiSpecialFolders::JunkEmail};
const wchar_t *const kLocaleKeyOf[RenCount] = {L"syncConflicts", L"syncIssues", L"syncLocalFailures",
                                               L"syncServerFailures", L"junk"};

IMAPIFolder *OpenFolder(IMsgStore *store, const SBinary &entryId)
{
    if (!store || entryId.cb == 0 || !entryId.lpb) {
        return nullptr;
    }
    ULONG type = 0;
    IMAPIFolder *folder = nullptr;
    if (FAILED(store->OpenEntry(entryId.cb, reinterpret_cast<LPENTRYID>(entryId.lpb), &IID_IMAPIFolder,
                                MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN *>(&folder))) ||
        type != MAPI_FOLDER) {
        if (folder) {
            folder->Release();
        }
        return nullptr;
    }
    return folder;
}

std::wstring DisplayName(IMAPIFolder *folder)
{
    ScopedBuffer<SPropValue> name;
    if (SUCCEEDED(HrGetOneProp(folder, PR_DISPLAY_NAME_W, name.Out())) && name &&
        name->ulPropTag == PR_DISPLAY_NAME_W && name->Value.lpszW) {
        return name->Value.lpszW;
    }
    return {};
}

// Makes the Sync Issues folder local-only. A folder the server knows has its deletion recorded for
// the server first; one it does not know (a new one) only loses the records pending for it, so no
// change record names it.
void MakeSyncIssuesLocal(IMsgStore *inner, IMAPIFolder *folder, const SBinary &entryId)
{
    Mapi::Folder access(folder, inner);
    ChangeManager changes(inner);
    SBinary id = entryId;
    if (access.IsLocalFolder()) {
        changes.CancelFolderChanges(&id);
        return;
    }
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(inner);
    ScopedBuffer<SPropValue> serverId;
    const ULONG idTag = names ? Mapi::NAMED_PROP(Mapi::NamedProps::PR_KORVEX_ID, PT_LONG, names) : 0;
    if (idTag && SUCCEEDED(HrGetOneProp(folder, idTag, serverId.Out())) && serverId && serverId->ulPropTag == idTag) {
        changes.DeleteFolder(id.cb, reinterpret_cast<ENTRYID *>(id.lpb));
    } else {
        changes.CancelFolderChanges(&id);
    }
    Store::KorvexMAPIFolder::MakeLocalFolder(folder, inner);
    access.SetLocalFolder(TRUE, TRUE);
}

}  // namespace

HRESULT Synchronizer::GetOutlook2003EntryIds(IMAPIFolder *folder, SBinary *conflicts, SBinary *syncIssues,
                                             SBinary *localFailures, SBinary *serverFailures, SBinary *junk)
{
    SBinary *out[RenCount] = {conflicts, syncIssues, localFailures, serverFailures, junk};
    for (SBinary *entry : out) {
        if (!entry) {
            return E_INVALIDARG;
        }
        *entry = SBinary{0, nullptr};
    }
    if (!folder) {
        return E_INVALIDARG;
    }
    ScopedBuffer<SPropValue> value;
    HRESULT hr = HrGetOneProp(folder, Store::FolderTags::kTagAdditionalRenEids, value.Out());
    if (FAILED(hr) || !value) {
        return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
    }
    if (value->ulPropTag != Store::FolderTags::kTagAdditionalRenEids) {
        return MAPI_E_NOT_FOUND;
    }
    const SBinaryArray &list = value->Value.MVbin;
    for (ULONG i = 0; i < RenCount && i < list.cValues; ++i) {
        const SBinary &entry = list.lpbin[i];
        if (entry.cb == 0 || !entry.lpb) {
            continue;
        }
        void *copy = nullptr;
        if (FAILED(hr = Mapi::Memory::AllocateBuffer(entry.cb, &copy)) || !copy) {
            for (SBinary *made : out) {
                Mapi::Memory::FreeBuffer(made->lpb);
                *made = SBinary{0, nullptr};
            }
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        std::memcpy(copy, entry.lpb, entry.cb);
        *out[i] = SBinary{entry.cb, static_cast<BYTE *>(copy)};
    }
    return S_OK;
}

HRESULT Synchronizer::SetOutlook2003EntryIds(IMAPIProp *folder, const SBinary &conflicts, const SBinary &syncIssues,
                                             const SBinary &localFailures, const SBinary &serverFailures,
                                             const SBinary &junk)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::SetOutlook2003EntryIds";
    if (!folder) {
        return E_INVALIDARG;
    }
    SizedSPropTagArray(1, tags) = {1, {Store::FolderTags::kTagAdditionalRenEids}};
    ULONG count = 0;
    ScopedBuffer<SPropValue> read;
    HRESULT hr = folder->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, read.Out());
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Could not GetProps for the special folders. New profile?");
        return hr;
    }
    std::vector<SBinary> entries;
    if (read && count == 1 && read->ulPropTag == Store::FolderTags::kTagAdditionalRenEids) {
        const SBinaryArray &list = read->Value.MVbin;
        entries.assign(list.lpbin, list.lpbin + list.cValues);
    } else {
        Comment()(L"Could not extract the special folders prop. New profile?");
    }
    if (entries.size() < RenCount) {
        entries.resize(RenCount, SBinary{0, nullptr});
    }
    const SBinary *given[RenCount] = {&conflicts, &syncIssues, &localFailures, &serverFailures, &junk};
    for (size_t i = 0; i < RenCount; ++i) {
        entries[i] = *given[i];
    }
    SPropValue value{};
    value.ulPropTag = Store::FolderTags::kTagAdditionalRenEids;
    value.Value.MVbin.cValues = static_cast<ULONG>(entries.size());
    value.Value.MVbin.lpbin = entries.data();
    hr = Mapi::WrapSetProps(folder, 1, &value, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        folder->SaveChanges(KEEP_OPEN_READWRITE);
    }
    return hr;
}

IMAPIFolder *Synchronizer::CreateSyncIssuesFolder(IMAPIFolder *parent, const wchar_t *name, bool syncIssues,
                                                  SBinary &entryId)
{
    IMAPIFolder *folder = nullptr;
    LPTSTR given = reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(name));
    HRESULT hr = parent->CreateFolder(FOLDER_GENERIC, given, nullptr, nullptr, MAPI_UNICODE, &folder);
    // An existing folder is opened instead; only a new one is ours from the start.
    const bool created = SUCCEEDED(hr);
    if (hr == MAPI_E_COLLISION) {
        hr = parent->CreateFolder(FOLDER_GENERIC, given, nullptr, nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, &folder);
    }
    if (FAILED(hr) || !folder) {
        if (folder) {
            folder->Release();
        }
        return nullptr;
    }
    Mapi::UpdateChangeKey(folder);
    SPropValue flags{};
    flags.ulPropTag = kTagExtendedFolderFlags;
    flags.Value.bin.cb = sizeof(kExtendedFolderFlags);
    flags.Value.bin.lpb = const_cast<BYTE *>(kExtendedFolderFlags);
    if (SUCCEEDED(Mapi::WrapSetProps(folder, 1, &flags, nullptr, nullptr))) {
        folder->SaveChanges(KEEP_OPEN_READWRITE);
    }
    Mapi::Folder(folder, m_pInnerStore).RestoreOriginalName();
    Mapi::CEntryID id(folder);
    if (id.IsEmpty()) {
        folder->Release();
        return nullptr;
    }
    void *copy = nullptr;
    if (FAILED(Mapi::Memory::AllocateBuffer(static_cast<ULONG>(id), &copy)) || !copy) {
        folder->Release();
        return nullptr;
    }
    std::memcpy(copy, static_cast<ENTRYID *>(id), static_cast<ULONG>(id));
    entryId = SBinary{static_cast<ULONG>(id), static_cast<BYTE *>(copy)};
    if (syncIssues) {
        MakeSyncIssuesLocal(m_pInnerStore, folder, entryId);
    } else if (Mapi::Folder(parent, m_pInnerStore).IsLocalFolder()) {
        // What is made below a local folder is local too.
        Store::KorvexMAPIFolder::MakeLocalFolder(folder, m_pInnerStore);
    } else if (created) {
        // The Junk folder the folder object recorded as new is the system's own, not the user's.
        ChangeManager(m_pInnerStore).CancelFolderChanges(&entryId);
    }
    return folder;
}

void Synchronizer::CreateJunkAndSIFolderHierarchy(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::CreateJunkAndSIFolderHierarchy";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    Util::ScopedInterface<Store::IStoreContext> held = FindContext();
    Store::IStoreContext *context = held.Get();
    if (!context) {
        Error(function, __LINE__)(L"Failed to find context for user store");
        return;
    }
    IMsgStore *inner = context->GetInnerStore();
    MapiSpecialFolders &folders = context->GetSpecialFolders();

    // The folders the cache names and that still open.
    std::array<ScopedInterface<IMAPIFolder>, RenCount> existing;
    bool allKnown = true;
    for (size_t i = 0; i < RenCount; ++i) {
        Store::SpecialFolderEid eid = folders.GetSpecialFolderEid(kSpecialFolderOf[i]);
        existing[i].Attach(OpenFolder(inner, eid));
        allKnown = allKnown && existing[i];
    }
    if (allKnown) {
        Comment()(L"sync issues folders already exist");
        IMAPIFolder *syncIssues = existing[RenSyncIssues].Get();
        if (!Mapi::Folder(syncIssues, inner).IsLocalFolder()) {
            Mapi::CEntryID id(syncIssues);
            MakeSyncIssuesLocal(inner, syncIssues, *static_cast<SBinary *>(id));
        }
        return;
    }

    // The names the user gave the folders that still exist.
    std::array<std::wstring, RenCount> names;
    {
        ScopedInterface<IMAPIFolder> inbox(folders.GetSpecialFolder(MapiSpecialFolders::Inbox, L"Inbox", nullptr));
        SBinary ren[RenCount] = {};
        if (inbox && SUCCEEDED(GetOutlook2003EntryIds(inbox.Get(), &ren[0], &ren[1], &ren[2], &ren[3], &ren[4])) &&
            ren[RenSyncIssues].cb != 0) {
            for (size_t i = 0; i < RenCount; ++i) {
                ScopedInterface<IMAPIFolder> folder(OpenFolder(inner, ren[i]));
                if (folder) {
                    names[i] = DisplayName(folder.Get());
                }
            }
        }
        for (SBinary &entry : ren) {
            Mapi::Memory::FreeBuffer(entry.lpb);
        }
    }
    auto nameOf = [&](size_t i) { return names[i].empty() ? Util::GetLocalizedString(kLocaleKeyOf[i]) : names[i].c_str(); };

    // The top of the personal folders, wrapped as a folder of the store when the store is one.
    ScopedInterface<IMAPIFolder> top(folders.GetSpecialFolder(MapiSpecialFolders::IpmSubtree, nullptr, nullptr));
    ScopedInterface<Store::KorvexMsgStore> wrapped(Store::KorvexMsgStore::FromObject(store));
    if (top && wrapped) {
        auto *folder = new Store::KorvexMAPIFolder(top.Get(), wrapped.Get());
        folder->AddRef();       // made without a reference of its own
        top.m_pHeld = nullptr;  // the wrapper took the inner reference over
        if (SUCCEEDED(folder->Initialize())) {
            top.Attach(folder);
        } else {
            folder->Release();
        }
    }
    if (!top) {
        Error(function, __LINE__)(L"could not initialize the IPM subtree");
        return;
    }

    struct Made {
        SBinary ids[RenCount] = {};
        ~Made()
        {
            for (SBinary &id : ids) {
                Mapi::Memory::FreeBuffer(id.lpb);
            }
        }
    } made;
    ScopedInterface<IMAPIFolder> syncIssues(CreateSyncIssuesFolder(top.Get(), nameOf(RenSyncIssues), true,
                                                                   made.ids[RenSyncIssues]));
    if (!syncIssues) {
        Error(function, __LINE__)(L"could not create the Sync Issues folder");
        return;
    }
    struct Below {
        RenElement element;
        const wchar_t *failure;
    };
    const Below below[] = {{RenConflicts, L"could not create the Conflicts folder"},
                           {RenLocalFailures, L"could not create the Local Failures folder"},
                           {RenServerFailures, L"could not create the Server Failures folder"}};
    for (const Below &step : below) {
        ScopedInterface<IMAPIFolder> child(
            CreateSyncIssuesFolder(syncIssues.Get(), nameOf(step.element), false, made.ids[step.element]));
        if (!child) {
            Error(function, __LINE__)(step.failure);
            return;
        }
    }
    {
        ScopedInterface<IMAPIFolder> junk(CreateSyncIssuesFolder(top.Get(), nameOf(RenJunk), false, made.ids[RenJunk]));
        if (!junk) {
            Error(function, __LINE__)(L"could not create the Junk folder");
            return;
        }
    }

    const SBinary *ids = made.ids;
    {
        ScopedInterface<IMAPIFolder> inbox(folders.GetSpecialFolder(MapiSpecialFolders::Inbox, L"Inbox", nullptr));
        if (!inbox || FAILED(SetOutlook2003EntryIds(inbox.Get(), ids[RenConflicts], ids[RenSyncIssues],
                                                    ids[RenLocalFailures], ids[RenServerFailures], ids[RenJunk]))) {
            Error(function, __LINE__)(L"could not SetProps on the Inbox");
        } else {
            folders.InitSyncIssues();
        }
    }
    ScopedInterface<IMAPIFolder> root(Mapi::GetRootFolder(inner));
    if (!root || FAILED(SetOutlook2003EntryIds(root.Get(), ids[RenConflicts], ids[RenSyncIssues], ids[RenLocalFailures],
                                               ids[RenServerFailures], ids[RenJunk]))) {
        Error(function, __LINE__)(L"could not SetProps on the Root");
    }
}

void Synchronizer::CreateEmailedContactsSpecialFolder(IMsgStore *)
{
    const wchar_t *function = L"Korvex::Sync::Synchronizer::CreateEmailedContactsSpecialFolder";
    CLogBlock block(Util::LogBits::AreaSync, Util::LogBits::FnInternal, function, IdText());
    Util::ScopedInterface<Store::IStoreContext> held = FindContext();
    Store::IStoreContext *context = held.Get();
    if (!context) {
        Error(function, __LINE__)(L"Failed to find context for user store");
        return;
    }
    constexpr long kEmailedContacts = 13;
    const wchar_t *name = Mail::Folder::GetFolderName(kEmailedContacts);
    MapiSpecialFolders &folders = context->GetSpecialFolders();
    ScopedInterface<IMAPIFolder> folder(folders.GetSpecialFolder(MapiSpecialFolders::SuggestedContacts, name, nullptr));
    if (!folder) {
        Error(function, __LINE__)(L"could not get/create the suggested contacts folder");
        return;
    }
    if (FAILED(folders.UpdateSpecialFolderEntryIds(kEmailedContacts, name, folder.Get()))) {
        Error(function, __LINE__)(L"could not update suggested contacts entryids");
    }
}

}  // namespace Korvex::Sync
