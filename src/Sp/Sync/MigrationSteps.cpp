// The migration steps, one per version. Each prepares the store for what the next syncs do: a
// flag that asks for a stage, change records that upload what older releases never did, a reset
// of the sync state that forces an initial sync. The steps that record changes leave alone an
// object that already has a pending record of the kind, so that a step run again records nothing
// twice.
#include "Sync/MigrationSteps.h"

#include <mapiutil.h>

#include <memory>
#include <vector>

#include "IdMap/IdMapMigration.h"
#include "IdMap/IdMapper.h"
#include "Locale/KorvexLocale.h"
#include "Mapi/ClientSwitches.h"
#include "Mapi/MapiUtil.h"
#include "Mapi/NamedProps.h"
#include "Mapi/PrimaryStore.h"
#include "ScopedBuffer.h"
#include "ScopedInterface.h"
#include "Sync/ChangeManager.h"
#include "Sync/ChangeRecord.h"
#include "Sync/ItemChangeRecords.h"
#include "Sync/Synchronizer.h"

namespace Korvex::Sync::Migration {

namespace {

using Mapi::NamedProps;
using Util::ScopedBuffer;
using Util::ScopedInterface;

constexpr long kWikiFolder = 12;
constexpr long kBriefcaseFolder = 16;
constexpr LONG kPrivate = 2;

HRESULT DeleteSyncState(IMsgStore *store, bool validFolderMask)
{
    SizedSPropTagArray(3, tags) = {validFolderMask ? 3u : 2u,
                                   {Named(store, NamedProps::PR_KORVEX_LAST_SYNC_STATUS, PT_I2),
                                    Named(store, NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE),
                                    PR_VALID_FOLDER_MASK}};
    HRESULT hr = store->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr);
    if (SUCCEEDED(hr)) {
        hr = store->SaveChanges(KEEP_OPEN_READWRITE);
    }
    return hr;
}

// Sets the store flag that asks the next sync for a stage.
HRESULT RequestStage(IMsgStore *store, int index, const wchar_t *name, const wchar_t *function)
{
    if (FAILED(SetStoreFlag(store, index))) {
        Error(function, __LINE__)(L"could not set %s", name);
        return E_FAIL;
    }
    Comment()(L"KDBMigration: . added %s to store", name);
    return S_OK;
}

// The store's display name for the progress texts.
std::wstring StoreName(IMsgStore *store) { return TextProp(store, PR_DISPLAY_NAME_W); }

std::wstring Format(const wchar_t *format, const std::wstring &a, const std::wstring &b = std::wstring())
{
    return FormatText(format, a.c_str(), b.c_str());
}

bool Binary(const SPropValue &value, ULONG tag) { return value.ulPropTag == tag && value.Value.bin.cb > 0; }

bool IsContainerClass(IMAPIFolder *folder, const wchar_t *wanted)
{
    const std::wstring found = TextProp(folder, PR_CONTAINER_CLASS_W);
    return !found.empty() && _wcsicmp(found.c_str(), wanted) == 0;
}

// The step's marquee window outside the agent's process, with the store's name when it has one.
std::unique_ptr<StepProgress> MarqueeFor(IMsgStore *store, const wchar_t *withName, const wchar_t *withoutName)
{
    auto progress = std::make_unique<StepProgress>();
    const std::wstring name = StoreName(store);
    progress->Marquee(name.empty() ? std::wstring(withoutName) : Format(withName, name));
    return progress;
}

// The store's IPM subtree, opened for writing; a failure is logged for the step.
HRESULT OpenIpmSubtree(IMsgStore *store, const wchar_t *function, ScopedInterface<IMAPIFolder> &ipm)
{
    const HRESULT hr = OpenStoreFolder(store, PR_IPM_SUBTREE_ENTRYID, true, ipm.Out());
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"Failed to get PR_IPM_SUBTREE_ENTRYID from store. Error 0x%x", static_cast<unsigned>(hr));
    }
    return hr;
}

}  // namespace

HRESULT migrate_to_1_1(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Sync::Migration::migrate_to_1_1";
    ScopedInterface<IMAPIFolder> ipm;
    HRESULT hr = OpenIpmSubtree(store, function, ipm);
    if (FAILED(hr)) {
        return hr;
    }
    const ULONG idTag = Named(store, NamedProps::PR_KORVEX_ID, PT_LONG);
    StepProgress progress;
    const int total = CountSubfolders(ipm.Get());
    progress.Counted(total);
    Comment()(L"Total folders to process = %d", total);
    ChangeManager changes(store);
    WalkFolderTree(ipm.Get(), false, true, [&](IMAPIFolder *folder, IMAPIFolder *, const std::wstring &name) {
        Comment()(L"Processing folder %s", name.c_str());
        progress.Step(Format(L"%s: %s", Util::GetLocalizedString(L"migratingObjects"), name));
        SizedSPropTagArray(5, columns) = {5, {PR_ENTRYID, idTag, PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_BIRTHDAY}};
        ClassRestriction classes({L"IPM.Contact", L"IPM.DistList", L"IPM.Task"});
        return ForEachItem(folder, reinterpret_cast<LPSPropTagArray>(&columns), classes.Get(), [&](const SRow &row) {
            const SPropValue *p = row.lpProps;
            if (!Binary(p[0], PR_ENTRYID) || p[2].ulPropTag != PR_MESSAGE_CLASS_W || p[3].ulPropTag != PR_SUBJECT_W) {
                return true;
            }
            const std::wstring kind = p[2].Value.lpszW;
            const std::wstring subject = p[3].Value.lpszW;
            Comment()(L"MClass = %s, Subject = %s", kind.c_str(), subject.c_str());
            SBinary eid = p[0].Value.bin;
            const bool hasId = p[1].ulPropTag == idTag;
            if (_wcsicmp(kind.c_str(), L"ipm.contact") == 0) {
                if (p[4].ulPropTag == PR_BIRTHDAY && !HasPendingRecord(store, folder, eid, CO_Edit)) {
                    changes.EditContent(&eid, FALSE, FALSE);
                    Comment()(L"Created change record for %s %s", L"Contact", subject.c_str());
                }
            } else if (!hasId && !HasPendingRecord(store, folder, eid, CO_Create)) {
                const bool task = _wcsicmp(kind.c_str(), L"ipm.task") == 0;
                if (changes.CreateItem(&eid)) {
                    Comment()(L"Created change record for %s %s", task ? L"Task" : L"Distribution List", subject.c_str());
                }
            }
            return true;
        });
    });
    return S_OK;
}

HRESULT migrate_to_1_2(IMsgStore *store)
{
    const HRESULT hr = SetStoreFlag(store, NamedProps::PR_KORVEX_FIX_SERVER_FOLDERS);
    if (SUCCEEDED(hr)) {
        Comment()(L"Added PR_KORVEX_FIX_SERVER_FOLDERS to store");
    }
    return hr;
}

HRESULT migrate_to_1_3(IMsgStore *store)
{
    return RequestStage(store, NamedProps::PR_KORVEX_SYNC_CHAT_FOLDER, L"PR_KORVEX_SYNC_CHAT_FOLDER",
                        L"Korvex::Sync::Migration::migrate_to_1_3");
}

HRESULT migrate_to_1_5_0_0(IMsgStore *store)
{
    const HRESULT hr = Mapi::MigrateMsgMapperToFileMapper(store);
    if (FAILED(hr)) {
        Error(L"Korvex::Sync::Migration::migrate_to_1_5_0_0", __LINE__)(
            L"KDBMigration: failed to migrate old MsgMapper to new FileMapper");
    }
    return hr;
}

HRESULT migrate_to_1_5_0_1(IMsgStore *store)
{
    return RequestStage(store, NamedProps::PR_KORVEX_SYNC_CONTACTS_FOLDER, L"PR_KORVEX_SYNC_CONTACTS_FOLDER",
                        L"Korvex::Sync::Migration::migrate_to_1_5_0_1");
}

HRESULT migrate_to_1_6_0_0(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Sync::Migration::migrate_to_1_6_0_0";
    if (FAILED(Mapi::RemoveMapperData(store, 0))) {
        Error(function, __LINE__)(L"KDBMigration: failed to remove FileMapper data file");
    }
    const HRESULT hr = SetStoreFlag(store, NamedProps::PR_STORE_HAS_BEEN_INITIALISED);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not set PR_STORE_HAS_BEEN_INITIALISED, hr: %x", static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT migrate_to_1_6_1_0(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Sync::Migration::migrate_to_1_6_1_0";
    const std::wstring token = TextProp(store, Named(store, NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE));
    // Kept per store, under the name the sync run reads before its initial sync.
    std::wstring name = L"MigrationLastSyncToken";
    ScopedBuffer<SPropValue> key;
    if (SUCCEEDED(HrGetOneProp(store, PR_RECORD_KEY, key.Out())) && key && key->ulPropTag == PR_RECORD_KEY) {
        name += L"_";
        for (ULONG i = 0; i < key->Value.bin.cb; ++i) {
            name += FormatText(L"%02X", key->Value.bin.lpb[i]);
        }
    }
    HKEY product = nullptr;
    LONG written = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Korvex", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                   &product, nullptr);
    if (written == ERROR_SUCCESS) {
        written = RegSetValueExW(product, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(token.c_str()),
                                 static_cast<DWORD>((token.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(product);
    }
    if (written != ERROR_SUCCESS) {
        Error(function, __LINE__)(L"could not keep the sync token, error %d", static_cast<int>(written));
    }
    const HRESULT hr = DeleteSyncState(store, false);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not delete Sync props, hr: %x.  Migration to 1.6.1.0 failed.",
                                  static_cast<unsigned>(hr));
        return hr;
    }
    Comment()(L"Forcing initial sync");
    return S_OK;
}

HRESULT migrate_to_1_7_0_0(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Sync::Migration::migrate_to_1_7_0_0";
    if (Mapi::IsBESKVX()) {
        Comment()(L"BES instance -- returning");
        return S_OK;
    }
    const bool primary = Mapi::IsPrimaryKorvexStore(store);
    const std::wstring storeName = StoreName(store);
    Comment()(primary ? L": Processing primary store %s" : L": Processing delegate store %s", storeName.c_str());
    HRESULT hr = DeleteSyncState(store, true);
    if (FAILED(hr)) {
        Error(function, __LINE__)(L"could not delete Sync props, hr: %x.  Migration to 1.7.0.0 failed.",
                                  static_cast<unsigned>(hr));
        return hr;
    }
    Comment()(L"Forcing initial sync: folder ACLs will be updated if necessary");
    if (primary) {
        return S_OK;
    }
    // A delegate store keeps no private appointments and tasks of its owner.
    ScopedInterface<IMAPIFolder> ipm;
    if (FAILED(hr = OpenStoreFolder(store, PR_IPM_SUBTREE_ENTRYID, true, ipm.Out()))) {
        Error(function, __LINE__)(L"Failed to get PR_IPM_SUBTREE_ENTRYID from store. Error 0x%x.", static_cast<unsigned>(hr));
        Error(function, __LINE__)(L"Migration to 1.7.0.0 is partially complete: private appointments may be out of sync.");
        return hr;
    }
    StepProgress progress;
    const int total = CountSubfolders(ipm.Get());
    progress.Counted(total);
    Comment()(L"Total folders to process for this store = %d", total);
    Mapi::IdMapper mapper(nullptr, store, Mapi::IdMapper::IMT_ITEMS);
    mapper.LoadCache();
    const ULONG idTag = Named(store, NamedProps::PR_KORVEX_ID, PT_LONG);
    WalkFolderTree(ipm.Get(), false, true, [&](IMAPIFolder *folder, IMAPIFolder *, const std::wstring &name) {
        if (name.empty()) {
            Error(function, __LINE__)(L"Failed to get DISPLAY_NAME prop. Error 0x%x", static_cast<unsigned>(MAPI_E_NOT_FOUND));
        }
        Comment()(L" [1.7.0.0]: Processing folder %s", name.c_str());
        progress.Step(Format(L"%s %s: %s", Util::GetLocalizedString(L"procDelegateStore"), storeName) + name);
        SPropValue sensitivity{};
        sensitivity.ulPropTag = PR_SENSITIVITY;
        sensitivity.Value.l = kPrivate;
        SRestriction isPrivate{};
        isPrivate.rt = RES_PROPERTY;
        isPrivate.res.resProperty.relop = RELOP_EQ;
        isPrivate.res.resProperty.ulPropTag = PR_SENSITIVITY;
        isPrivate.res.resProperty.lpProp = &sensitivity;
        ClassRestriction classes({L"IPM.Appointment", L"IPM.Task"});
        SizedSPropTagArray(2, columns) = {2, {PR_ENTRYID, idTag}};
        std::vector<std::pair<std::vector<BYTE>, long>> found;
        HRESULT read = ForEachItem(folder, reinterpret_cast<LPSPropTagArray>(&columns), classes.And(&isPrivate),
                                   [&](const SRow &row) {
                                       if (Binary(row.lpProps[0], PR_ENTRYID)) {
                                           const SBinary &b = row.lpProps[0].Value.bin;
                                           found.emplace_back(std::vector<BYTE>(b.lpb, b.lpb + b.cb),
                                                              row.lpProps[1].ulPropTag == idTag ? row.lpProps[1].Value.l : 0);
                                       }
                                       return true;
                                   });
        Comment()(L". Number of private appts: %d", static_cast<int>(found.size()));
        for (auto &item : found) {
            SBinary one{static_cast<ULONG>(item.first.size()), item.first.data()};
            ENTRYLIST list{1, &one};
            if (FAILED(folder->DeleteMessages(&list, 0, nullptr, 0))) {
                continue;
            }
            Comment()(L". Deleted private appt: Korvex id is %d", static_cast<int>(item.second));
            if (item.second != 0 && mapper.Remove(item.second)) {
                Comment()(L". Removed appt with id %d from id mapper", static_cast<int>(item.second));
            }
        }
        return read;
    });
    mapper.Flush();
    return S_OK;
}

HRESULT migrate_to_1_7_0_1(IMsgStore *store)
{
    ScopedInterface<IMAPIFolder> root;
    HRESULT hr = OpenStoreFolder(store, 0, true, root.Out());
    if (FAILED(hr)) {
        return hr;
    }
    StepProgress progress;
    progress.Marquee(L"Processing contacts without any email address.  Do not shutdown outlook.");
    const ULONG hasEmail = Named(store, NamedProps::PidLidAddressBookProviderArrayType, PT_LONG);
    WalkFolderTree(root.Get(), true, true, [&](IMAPIFolder *folder, IMAPIFolder *, const std::wstring &) {
        if (!IsContainerClass(folder, L"IPF.CONTACT")) {
            return S_OK;
        }
        SRestriction missing{};
        missing.rt = RES_NOT;
        SRestriction exists{};
        exists.rt = RES_EXIST;
        exists.res.resExist.ulPropTag = hasEmail;
        missing.res.resNot.lpRes = &exists;
        ClassRestriction classes({L"IPM.Contact"});
        const HRESULT read = ForEachMatchingMessage(folder, classes.And(&missing), [&](IMessage *message) {
            SPropValue none{};
            none.ulPropTag = hasEmail;
            none.Value.l = 0;
            if (SUCCEEDED(HrSetOneProp(message, &none))) {
                message->SaveChanges(KEEP_OPEN_READWRITE);
            }
        });
        return read;
    });
    return S_OK;
}

HRESULT migrate_to_1_7_0_2(IMsgStore *store)
{
    ScopedInterface<IMAPIFolder> root;
    HRESULT hr = OpenStoreFolder(store, 0, true, root.Out());
    if (FAILED(hr)) {
        return hr;
    }
    std::unique_ptr<StepProgress> progress =
        MarqueeFor(store, L"Processing distribution lists for the store '%s'.\nDo not shutdown outlook.",
                   L"Processing distribution lists. Do not shutdown outlook.");
    const ULONG members = Named(store, NamedProps::PidLidDistributionListMembers, PT_MV_BINARY);
    const ULONG oneOffs = Named(store, NamedProps::PidLidDistributionListOneOffMembers, PT_MV_BINARY);
    const ULONG checksum = Named(store, NamedProps::PidLidDistributionListChecksum, PT_LONG);
    WalkFolderTree(root.Get(), true, true, [&](IMAPIFolder *folder, IMAPIFolder *, const std::wstring &) {
        if (!IsContainerClass(folder, L"IPF.CONTACT")) {
            return S_OK;
        }
        SRestriction parts[3] = {};
        SRestriction hasMembers{};
        hasMembers.rt = RES_EXIST;
        hasMembers.res.resExist.ulPropTag = members;
        SRestriction oneOff{};
        oneOff.rt = RES_EXIST;
        oneOff.res.resExist.ulPropTag = oneOffs;
        SRestriction sum{};
        sum.rt = RES_EXIST;
        sum.res.resExist.ulPropTag = checksum;
        parts[0] = hasMembers;
        parts[1].rt = RES_NOT;
        parts[1].res.resNot.lpRes = &oneOff;
        parts[2].rt = RES_NOT;
        parts[2].res.resNot.lpRes = &sum;
        SRestriction all{};
        all.rt = RES_AND;
        all.res.resAnd.cRes = 3;
        all.res.resAnd.lpRes = parts;
        ClassRestriction classes({L"IPM.DistList"});
        const HRESULT read = ForEachMatchingMessage(folder, classes.And(&all), [&](IMessage *message) {
            Comment()(L"    : Processing distribution list '%s'", TextProp(message, PR_SUBJECT_W).c_str());
            ScopedBuffer<SPropValue> list;
            if (FAILED(HrGetOneProp(message, members, list.Out())) || !list || list->ulPropTag != members) {
                return;
            }
            long crc = 0;
            for (ULONG i = 0; i < list->Value.MVbin.cValues; ++i) {
                crc = Mapi::CRC32(crc, list->Value.MVbin.lpbin[i].lpb, list->Value.MVbin.lpbin[i].cb);
            }
            SPropValue values[2] = {};
            values[0].ulPropTag = checksum;
            values[0].Value.l = crc;
            values[1].ulPropTag = oneOffs;
            values[1].Value.MVbin = list->Value.MVbin;
            if (FAILED(HrSetOneProp(message, &values[0])) || FAILED(HrSetOneProp(message, &values[1]))) {
                return;
            }
            message->SaveChanges(KEEP_OPEN_READWRITE);
        });
        return read;
    });
    return S_OK;
}

HRESULT migrate_to_1_7_0_3(IMsgStore *)
{
    if (!Mapi::IsBESKVX()) {
        Comment()(L"Not BES instance -- returning");
        return S_OK;
    }
    // The device server's calendar-sync state keeps its appointment key in a property this
    // release does not define; its messages are left as they are.
    Comment()(L"the calendar-sync state messages are left unchanged");
    Comment()(L"hr=0x%x", 0u);
    return S_OK;
}

HRESULT migrate_to_1_8_0_0(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Sync::Migration::migrate_to_1_8_0_0";
    if (SUCCEEDED(SetStoreFlag(store, NamedProps::PR_KORVEX_SYNC_BRIEFCASE))) {
        Comment()(L"Added PR_KORVEX_SYNC_BRIEFCASE to store");
    }
    ScopedInterface<IMAPIFolder> ipm;
    HRESULT hr = OpenIpmSubtree(store, function, ipm);
    if (FAILED(hr)) {
        return hr;
    }
    std::unique_ptr<StepProgress> progress;
    if (!Mapi::IsBESKVX()) {
        progress = MarqueeFor(store, L"Processing Notes folders for the store '%s'.\nDo not shutdown outlook.",
                              L"Processing Notes folders. Do not shutdown outlook.");
    }
    const ULONG idTag = Named(store, NamedProps::PR_KORVEX_ID, PT_LONG);
    ChangeManager changes(store);
    WalkFolderTree(ipm.Get(), true, true, [&](IMAPIFolder *folder, IMAPIFolder *parent, const std::wstring &) {
        if (!IsContainerClass(folder, L"IPF.StickyNote")) {
            return S_OK;
        }
        ScopedBuffer<SPropValue> eid;
        const std::wstring name = TextProp(folder, PR_DISPLAY_NAME_W);
        long folderId = 0;
        if (FAILED(HrGetOneProp(folder, PR_ENTRYID, eid.Out())) || !eid || name.empty() ||
            !LongProp(folder, idTag, folderId)) {
            Comment()(L"Could not retrieve folder props.");
            return S_OK;
        }
        if (folderId == kWikiFolder) {
            Comment()(L"Skipping WIKI folder.");
            return S_OK;
        }
        SBinary folderEid = eid->Value.bin;
        if (folderId != kBriefcaseFolder && parent && !HasPendingRecord(store, parent, folderEid, CO_Edit)) {
            changes.EditMetaData(&folderEid, FALSE);
            Comment()(L"Created change record for folder %s", name.c_str());
        }
        SizedSPropTagArray(4, columns) = {4, {PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_SUBJECT_W, idTag}};
        struct Item {
            std::vector<BYTE> eid;
            bool note;
            bool hasId;
            long id;
            std::wstring subject;
        };
        std::vector<Item> items;
        HRESULT read = ForEachItem(folder, reinterpret_cast<LPSPropTagArray>(&columns), nullptr, [&](const SRow &row) {
            const SPropValue *p = row.lpProps;
            if (!Binary(p[0], PR_ENTRYID)) {
                return true;
            }
            const bool note = p[1].ulPropTag == PR_MESSAGE_CLASS_W && _wcsicmp(p[1].Value.lpszW, L"IPM.StickyNote") == 0;
            items.push_back({std::vector<BYTE>(p[0].Value.bin.lpb, p[0].Value.bin.lpb + p[0].Value.bin.cb), note,
                             p[3].ulPropTag == idTag, p[3].ulPropTag == idTag ? p[3].Value.l : 0,
                             p[2].ulPropTag == PR_SUBJECT_W ? p[2].Value.lpszW : L""});
            return true;
        });
        ScopedInterface<IMAPIFolder> moved;
        for (Item &item : items) {
            SBinary one{static_cast<ULONG>(item.eid.size()), item.eid.data()};
            if (item.note) {
                if (!item.hasId && !HasPendingRecord(store, folder, one, CO_Create) && changes.CreateItem(&one)) {
                    Comment()(L"Created change record for note %s", item.subject.c_str());
                }
                continue;
            }
            if (!moved) {
                const std::wstring movedName = name + L" - " + Util::GetLocalizedString(L"MOVED_NON_NOTES");
                HRESULT made = ipm->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(movedName.c_str())),
                                                 nullptr, nullptr, MAPI_UNICODE, moved.Out());
                if (SUCCEEDED(made) && moved) {
                    Comment()(L"Created folder %s", movedName.c_str());
                    SPropValue kind{};
                    kind.ulPropTag = PR_CONTAINER_CLASS_W;
                    kind.Value.lpszW = const_cast<wchar_t *>(L"IPF.Note");
                    HrSetOneProp(moved.Get(), &kind);
                    moved->SaveChanges(KEEP_OPEN_READWRITE);
                    changes.CreateFolder(moved.Get());
                } else {
                    made = ipm->CreateFolder(FOLDER_GENERIC, reinterpret_cast<LPTSTR>(const_cast<wchar_t *>(movedName.c_str())),
                                             nullptr, nullptr, MAPI_UNICODE | OPEN_IF_EXISTS, moved.Out());
                    Comment()(SUCCEEDED(made) ? L"Opened folder %s" : L"Could not open folder %s", movedName.c_str());
                }
                if (!moved) {
                    break;
                }
            }
            ENTRYLIST list{1, &one};
            if (FAILED(folder->CopyMessages(&list, nullptr, moved.Get(), 0, nullptr, MESSAGE_MOVE))) {
                continue;
            }
            Comment()(L"Moved non-note %s", item.subject.c_str());
            // The server moves it out of the notes folder, whose id the record keeps.
            long id = item.id;
            Mail::MailItemType type = Mail::Item_Message;
            changes.MoveMessages(folder, &list, &id, &type);
            Comment()(L"Created change record for moved non-note %s", item.subject.c_str());
        }
        return read;
    });
    return S_OK;
}

HRESULT migrate_to_1_8_0_1(IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Sync::Migration::migrate_to_1_8_0_1";
    ScopedInterface<IMAPIFolder> ipm;
    HRESULT hr = OpenIpmSubtree(store, function, ipm);
    if (FAILED(hr)) {
        return hr;
    }
    std::unique_ptr<StepProgress> progress;
    if (!Mapi::IsBESKVX()) {
        progress = MarqueeFor(store, L"Processing Posts for the store '%s'.\nDo not shutdown outlook.",
                              L"Processing Posts. Do not shutdown outlook.");
    }
    const ULONG idTag = Named(store, NamedProps::PR_KORVEX_ID, PT_LONG);
    ChangeManager changes(store);
    WalkFolderTree(ipm.Get(), true, true, [&](IMAPIFolder *folder, IMAPIFolder *, const std::wstring &) {
        const std::wstring kind = TextProp(folder, PR_CONTAINER_CLASS_W);
        if (!kind.empty() && _wcsnicmp(kind.c_str(), L"IPF.Note", 8) != 0) {
            return S_OK;
        }
        ClassRestriction posts({L"IPM.Post"});
        SizedSPropTagArray(4, columns) = {4, {PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_SUBJECT_W, idTag}};
        std::vector<std::pair<std::vector<BYTE>, std::wstring>> found;
        const HRESULT read = ForEachItem(folder, reinterpret_cast<LPSPropTagArray>(&columns), posts.Get(), [&](const SRow &row) {
            const SPropValue *p = row.lpProps;
            if (Binary(p[0], PR_ENTRYID) && p[3].ulPropTag != idTag) {
                found.emplace_back(std::vector<BYTE>(p[0].Value.bin.lpb, p[0].Value.bin.lpb + p[0].Value.bin.cb),
                                   p[2].ulPropTag == PR_SUBJECT_W ? p[2].Value.lpszW : L"");
            }
            return true;
        });
        for (auto &post : found) {
            SBinary one{static_cast<ULONG>(post.first.size()), post.first.data()};
            if (HasPendingRecord(store, folder, one, CO_Create)) {
                continue;
            }
            // A post is a message to a server of release 8, which this step runs for.
            CreateItemChangeRecord record(store, Mail::Item_Message, &one, 0, nullptr);
            if (SUCCEEDED(changes.AddChange(folder, &record))) {
                Comment()(L"Created change record for post %s", post.second.c_str());
            }
        }
        return read;
    });
    return S_OK;
}

}  // namespace Korvex::Sync::Migration
