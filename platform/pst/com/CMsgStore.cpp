#include "CMsgStore.h"

#include "EntryOpener.h"
#include "Notifier.h"
#include "SnapshotTable.h"

#include "store/EntryId.h"
#include "store/FolderTree.h"

#include "db/SqlTransaction.h"

#include "KvxMapiStoreProvider.h"

#include <mapitags.h>
#include <mapiutil.h>
#include <mspst.h>

#include <cstring>

namespace KvxPst {

namespace {


const std::vector<ULONG> &StoreComputed()
{
    static const std::vector<ULONG> ids{PROP_ID(PR_ENTRYID),
                                        PROP_ID(PR_RECORD_KEY),
                                        PROP_ID(PR_OBJECT_TYPE),
                                        PROP_ID(PR_STORE_ENTRYID),
                                        PROP_ID(PR_STORE_RECORD_KEY),
                                        PROP_ID(PR_MAPPING_SIGNATURE),
                                        PROP_ID(PR_STORE_SUPPORT_MASK),
                                        PROP_ID(PR_IPM_SUBTREE_ENTRYID),
                                        PROP_ID(PR_IPM_WASTEBASKET_ENTRYID),
                                        PROP_ID(PR_FINDER_ENTRYID),
                                        PROP_ID(PR_VALID_FOLDER_MASK),
                                        PROP_ID(PR_PST_PATH)};
    return ids;
}

}  // namespace

CMsgStore::CMsgStore(SessionPtr session) : PropObject(std::move(session)) { Load(); }

void CMsgStore::Load()
{
    Store &store = *m_session->store;
    const auto row = store.Object(Store::kStoreOid);
    m_version = row ? row->version : 0;
    m_bag = PropBag();
    for (auto &[id, cell] : store.LoadProps(Store::kStoreOid)) {
        m_bag.Load(id, std::move(cell));
    }
    // The provider identifier the logon chose, until the system sets one of its own.
    if (!m_bag.Find(PROP_ID(PR_MDB_PROVIDER))) {
        const MAPIUID &uid = m_session->identity.provider;
        m_bag.Load(PROP_ID(PR_MDB_PROVIDER), PropCodec::Binary(&uid, sizeof(uid)));
    }
}

void CMsgStore::Refresh()
{
    const auto row = m_session->store->Object(Store::kStoreOid);
    if (row && row->version != m_version && !m_bag.Changed()) {
        Load();
    }
}

bool CMsgStore::IsComputed(ULONG id) const
{
    const auto &ids = StoreComputed();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const std::vector<ULONG> &CMsgStore::ComputedIds() const { return StoreComputed(); }

std::optional<Cell> CMsgStore::Compute(ULONG id)
{
    const StoreIdentity &identity = m_session->identity;
    Store &store = *m_session->store;
    switch (id) {
    case PROP_ID(PR_ENTRYID):
    case PROP_ID(PR_STORE_ENTRYID): return PropCodec::Binary(identity.storeEntryId.data(), identity.storeEntryId.size());
    case PROP_ID(PR_RECORD_KEY): return PropCodec::Binary(&identity.key, sizeof(identity.key));
    case PROP_ID(PR_OBJECT_TYPE): return PropCodec::Long(MAPI_STORE);
    case PROP_ID(PR_IPM_SUBTREE_ENTRYID): return identity.ObjectEntryId(store.IpmOid(), kNodeFolder);
    case PROP_ID(PR_IPM_WASTEBASKET_ENTRYID): return identity.ObjectEntryId(store.WastebasketOid(), kNodeFolder);
    case PROP_ID(PR_FINDER_ENTRYID): return identity.ObjectEntryId(store.FinderOid(), kNodeFolder);
    case PROP_ID(PR_VALID_FOLDER_MASK): {
        ULONG mask = FOLDER_IPM_SUBTREE_VALID | FOLDER_IPM_WASTEBASKET_VALID | FOLDER_FINDER_VALID;
        std::wstring explicitClass;
        if (FolderTree(store).ReceiveFolder(L"IPM", explicitClass)) {
            mask |= FOLDER_IPM_INBOX_VALID;
        }
        if (m_bag.Find(PROP_ID(PR_IPM_OUTBOX_ENTRYID))) {
            mask |= FOLDER_IPM_OUTBOX_VALID;
        }
        if (m_bag.Find(PROP_ID(PR_IPM_SENTMAIL_ENTRYID))) {
            mask |= FOLDER_IPM_SENTMAIL_VALID;
        }
        if (m_bag.Find(PROP_ID(PR_VIEWS_ENTRYID))) {
            mask |= FOLDER_VIEWS_VALID;
        }
        if (m_bag.Find(PROP_ID(PR_COMMON_VIEWS_ENTRYID))) {
            mask |= FOLDER_COMMON_VIEWS_VALID;
        }
        return PropCodec::Long(static_cast<LONG>(mask));
    }
    case PROP_ID(PR_PST_PATH): return PropCodec::Text(store.Path().wstring());
    default: break;
    }
    return identity.Common(id);
}

Cell CMsgStore::Whole(ULONG id, const Cell &cell)
{
    return PropCodec::FromWhole(cell.type, m_session->store->LoadWhole(Store::kStoreOid, id));
}

void CMsgStore::Changed()
{
    if (!m_bag.Changed()) {
        return;
    }
    Store &store = *m_session->store;
    {
        SqlTransaction txn(store.Db());
        for (ULONG id : m_bag.Deleted()) {
            store.DeleteProp(Store::kStoreOid, id);
        }
        for (ULONG id : m_bag.Dirty()) {
            store.WriteProp(Store::kStoreOid, 0, id, *m_bag.Find(id));
        }
        store.BumpVersion(Store::kStoreOid);
        // The version of this write, so that only another object's later write reloads the bag.
        if (const auto row = store.Object(Store::kStoreOid)) {
            m_version = row->version;
        }
        txn.Commit();
    }
    // The system may give the store its own provider identifier.
    if (const Cell *provider = m_bag.Find(PROP_ID(PR_MDB_PROVIDER));
        provider && m_bag.Dirty().count(PROP_ID(PR_MDB_PROVIDER)) && provider->bytes &&
        provider->bytes->size() == sizeof(MAPIUID)) {
        std::memcpy(&m_session->identity.provider, provider->bytes->data(), sizeof(MAPIUID));
    }
    m_bag.MarkClean();
    ChangeSet changes(store);
    changes.Modified(Store::kStoreOid, kNodeStore, 0);
    Notifier::Publish(*m_session, changes);
}

HRESULT CMsgStore::SaveChanges(ULONG) { return S_OK; }

HRESULT CMsgStore::Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                          ULONG *lpulConnection)
{
    return m_advise.Advise(cbEntryID, lpEntryID, ulEventMask, lpAdviseSink, lpulConnection);
}

HRESULT CMsgStore::Unadvise(ULONG ulConnection) { return m_advise.Unadvise(ulConnection); }

HRESULT CMsgStore::Compare(const Session &session, ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2, ULONG *result)
{
    if (!result || (cb1 && !id1) || (cb2 && !id2)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const auto &store = session.identity.storeEntryId;
    auto isStore = [&store](ULONG cb, LPENTRYID id) {
        return cb == store.size() && std::memcmp(id, store.data(), cb) == 0;
    };
    if (isStore(cb1, id1) || isStore(cb2, id2)) {
        *result = isStore(cb1, id1) && isStore(cb2, id2);
        return S_OK;
    }
    ULONG nid = 0;
    if (FAILED(EntryId::ParseObject(cb1, id1, session.identity.key, nid)) ||
        FAILED(EntryId::ParseObject(cb2, id2, session.identity.key, nid))) {
        return MAPI_E_INVALID_ENTRYID;
    }
    *result = EntryId::SameObject(cb1, id1, cb2, id2);
    return S_OK;
}

HRESULT CMsgStore::CompareEntryIDs(ULONG cbEntryID1, LPENTRYID lpEntryID1, ULONG cbEntryID2, LPENTRYID lpEntryID2,
                                   ULONG, ULONG *lpulResult)
{
    return Compare(*m_session, cbEntryID1, lpEntryID1, cbEntryID2, lpEntryID2, lpulResult);
}

HRESULT CMsgStore::OpenEntry(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                             ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    return EntryOpener::Open(m_session, cbEntryID, lpEntryID, lpInterface, ulFlags, lpulObjType, lppUnk);
}

std::wstring CMsgStore::ClassOf(LPTSTR text, ULONG flags) const
{
    return PropCodec::Argument(text, (flags & MAPI_UNICODE) != 0);
}

HRESULT CMsgStore::SetReceiveFolder(LPTSTR lpszMessageClass, ULONG ulFlags, ULONG cbEntryID, LPENTRYID lpEntryID)
{
    return Guard([&]() -> HRESULT {
        CheckUsable();
        if (!CanWrite()) {
            return MAPI_E_NO_ACCESS;
        }
        int64_t folder = 0;
        if (cbEntryID) {
            ULONG kind = 0;
            folder = EntryOpener::Parse(*m_session, cbEntryID, lpEntryID, kind);
            if (kind != kNodeFolder) {
                return MAPI_E_INVALID_ENTRYID;
            }
        }
        FolderTree(*m_session->store).SetReceiveFolder(ClassOf(lpszMessageClass, ulFlags), folder);
        return S_OK;
    });
}

HRESULT CMsgStore::GetReceiveFolder(LPTSTR lpszMessageClass, ULONG ulFlags, ULONG *lpcbEntryID, LPENTRYID *lppEntryID,
                                    LPTSTR *lppszExplicitClass)
{
    if (!lpcbEntryID || !lppEntryID) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpcbEntryID = 0;
    *lppEntryID = nullptr;
    if (lppszExplicitClass) {
        *lppszExplicitClass = nullptr;
    }
    return Guard([&]() -> HRESULT {
        CheckUsable();
        std::wstring explicitClass;
        int64_t folder = FolderTree(*m_session->store).ReceiveFolder(ClassOf(lpszMessageClass, ulFlags), explicitClass);
        if (!folder) {
            folder = m_session->store->RootOid();  // no receive folder set for the class
        }
        const auto &alloc = m_session->alloc;
        const auto id = EntryId::Object(m_session->identity.key, EntryId::NodeId(folder, kNodeFolder));
        LPBYTE buffer = nullptr;
        StoreError::Check(alloc.Allocate(static_cast<ULONG>(id.size()), buffer));
        std::memcpy(buffer, id.data(), id.size());
        if (lppszExplicitClass) {
            if (ulFlags & MAPI_UNICODE) {
                wchar_t *text = nullptr;
                StoreError::Check(alloc.Allocate(static_cast<ULONG>((explicitClass.size() + 1) * sizeof(wchar_t)), text));
                std::wmemcpy(text, explicitClass.c_str(), explicitClass.size() + 1);
                *lppszExplicitClass = reinterpret_cast<LPTSTR>(text);
            } else {
                const int n = ::WideCharToMultiByte(CP_ACP, 0, explicitClass.c_str(), -1, nullptr, 0, nullptr, nullptr);
                char *text = nullptr;
                StoreError::Check(alloc.Allocate(static_cast<ULONG>(n > 0 ? n : 1), text));
                text[0] = 0;
                ::WideCharToMultiByte(CP_ACP, 0, explicitClass.c_str(), -1, text, n, nullptr, nullptr);
                *lppszExplicitClass = reinterpret_cast<LPTSTR>(text);
            }
        }
        *lpcbEntryID = static_cast<ULONG>(id.size());
        *lppEntryID = reinterpret_cast<LPENTRYID>(buffer);
        return S_OK;
    });
}


HRESULT CMsgStore::GetReceiveFolderTable(ULONG ulFlags, LPMAPITABLE *lppTable)
{
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTable = nullptr;
    return Guard([&]() -> HRESULT {
        CheckUsable();
        const bool unicode = (ulFlags & MAPI_UNICODE) != 0;
        const auto folders = FolderTree(*m_session->store).ReceiveFolders();
        std::vector<std::vector<BYTE>> ids;
        std::vector<std::string> narrow;
        std::vector<ULONG> keys;
        ids.reserve(folders.size());
        narrow.reserve(folders.size());
        keys.reserve(folders.size());
        std::vector<std::vector<SPropValue>> rows;
        ULONG number = 1;
        for (const auto &[messageClass, folder] : folders) {
            keys.push_back(number++);
            ids.push_back(EntryId::Object(m_session->identity.key, EntryId::NodeId(folder, kNodeFolder)));
            std::vector<SPropValue> row(4);
            row[0].ulPropTag = PR_INSTANCE_KEY;
            row[0].Value.bin = {sizeof(ULONG), reinterpret_cast<LPBYTE>(&keys.back())};
            row[1].ulPropTag = PR_ENTRYID;
            row[1].Value.bin = {static_cast<ULONG>(ids.back().size()), ids.back().data()};
            row[2].ulPropTag = PR_RECORD_KEY;
            row[2].Value.bin = {4, ids.back().data() + 20};
            if (unicode) {
                row[3].ulPropTag = PR_MESSAGE_CLASS_W;
                row[3].Value.lpszW = const_cast<wchar_t *>(messageClass.c_str());
            } else {
                const int n = ::WideCharToMultiByte(CP_ACP, 0, messageClass.c_str(), -1, nullptr, 0, nullptr, nullptr);
                std::string a(n > 0 ? n : 1, '\0');
                ::WideCharToMultiByte(CP_ACP, 0, messageClass.c_str(), -1, a.data(), n, nullptr, nullptr);
                narrow.push_back(a);
                row[3].ulPropTag = PR_MESSAGE_CLASS_A;
                row[3].Value.lpszA = narrow.back().data();
            }
            rows.push_back(std::move(row));
        }
        return SnapshotTable(m_session->alloc, PR_INSTANCE_KEY,
                       {PR_INSTANCE_KEY, PR_ENTRYID, PR_RECORD_KEY, unicode ? PR_MESSAGE_CLASS_W : PR_MESSAGE_CLASS_A},
                       rows, lppTable);
    });
}

HRESULT CMsgStore::StoreLogoff(ULONG *lpulFlags)
{
    if (lpulFlags) {
        *lpulFlags = LOGOFF_COMPLETE;
    }
    return Guard([&]() -> HRESULT {
        m_session->store->Checkpoint();
        return S_OK;
    });
}

HRESULT CMsgStore::AbortSubmit(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG)
{
    return Guard([&]() -> HRESULT {
        CheckUsable();
        ULONG kind = 0;
        const int64_t oid = EntryOpener::Parse(*m_session, cbEntryID, lpEntryID, kind);
        return FolderTree(*m_session->store).Unsubmit(oid) ? S_OK : MAPI_E_NOT_IN_QUEUE;
    });
}

HRESULT CMsgStore::GetOutgoingQueue(ULONG, LPMAPITABLE *lppTable)
{
    if (!lppTable) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppTable = nullptr;
    return Guard([&]() -> HRESULT {
        CheckUsable();
        const auto queue = FolderTree(*m_session->store).Outgoing();
        std::vector<std::vector<BYTE>> ids;
        std::vector<ULONG> keys;
        ids.reserve(queue.size());
        keys.reserve(queue.size());
        std::vector<std::vector<SPropValue>> rows;
        for (int64_t oid : queue) {
            auto row = m_session->store->Object(oid);
            if (!row) {
                continue;
            }
            keys.push_back(EntryId::NodeId(oid, row->kind));
            ids.push_back(EntryId::Object(m_session->identity.key, keys.back()));
            std::vector<SPropValue> values(3);
            values[0].ulPropTag = PR_INSTANCE_KEY;
            values[0].Value.bin = {sizeof(ULONG), reinterpret_cast<LPBYTE>(&keys.back())};
            values[1].ulPropTag = PR_ENTRYID;
            values[1].Value.bin = {static_cast<ULONG>(ids.back().size()), ids.back().data()};
            values[2].ulPropTag = PR_SUBMIT_FLAGS;
            values[2].Value.l = 0;
            rows.push_back(std::move(values));
        }
        return SnapshotTable(m_session->alloc, PR_INSTANCE_KEY, {PR_INSTANCE_KEY, PR_ENTRYID, PR_SUBMIT_FLAGS}, rows, lppTable);
    });
}

HRESULT CMsgStore::SetLockState(LPMESSAGE lpMessage, ULONG) { return lpMessage ? S_OK : MAPI_E_INVALID_PARAMETER; }

HRESULT CMsgStore::FinishedMsg(ULONG, ULONG cbEntryID, LPENTRYID lpEntryID)
{
    return Guard([&]() -> HRESULT {
        CheckUsable();
        ULONG kind = 0;
        const int64_t oid = EntryOpener::Parse(*m_session, cbEntryID, lpEntryID, kind);
        FolderTree(*m_session->store).Unsubmit(oid);
        return S_OK;
    });
}

HRESULT CMsgStore::NotifyNewMail(LPNOTIFICATION lpNotification)
{
    if (!lpNotification) {
        return MAPI_E_INVALID_PARAMETER;
    }
    return Notifier::NewMail(*m_session, *lpNotification);
}

}  // namespace KvxPst
