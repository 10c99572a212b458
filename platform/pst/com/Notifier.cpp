#include "Notifier.h"

#include "EntryOpener.h"

#include "common/ComPtr.h"
#include "store/EntryId.h"
#include "store/PropCodec.h"
#include "store/StoreError.h"

#include <mapicode.h>
#include <mapitags.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace KvxPst {

using KvxPlatform::ComPtr;

namespace {

constexpr char kRowsTag[8] = {'K', 'V', 'X', 'R', 'O', 'W', 'S', 0};
constexpr char kTreeTag[8] = {'K', 'V', 'X', 'T', 'R', 'E', 'E', 0};

std::vector<BYTE> Tagged(const char (&tag)[8], const MAPIUID &store)
{
    std::vector<BYTE> key(tag, tag + sizeof(tag));
    const auto *p = reinterpret_cast<const BYTE *>(&store);
    key.insert(key.end(), p, p + sizeof(MAPIUID));
    return key;
}

ULONG ObjectType(ULONG kind)
{
    switch (kind) {
    case kNodeFolder: return MAPI_FOLDER;
    case kNodeStore: return MAPI_STORE;
    default: return MAPI_MESSAGE;
    }
}

// Notifications gathered by key, with the entry ids and row lists they point to.
class Batch {
public:
    SBinary Id(std::vector<BYTE> bytes)
    {
        m_bytes.push_back(std::move(bytes));
        return {static_cast<ULONG>(m_bytes.back().size()), m_bytes.back().data()};
    }
    SBinary Object(const MAPIUID &store, int64_t oid, ULONG kind)
    {
        return Id(EntryId::Object(store, EntryId::NodeId(oid, kind)));
    }
    void Add(const std::vector<BYTE> &key, const NOTIFICATION &n) { m_byKey[key].push_back(n); }
    void Rows(const std::vector<BYTE> &key, ULONG event, const std::vector<int64_t> &oids)
    {
        m_oids.push_back(oids);
        NOTIFICATION n{};
        n.ulEventType = fnevExtended;
        n.info.ext.ulEvent = event;
        n.info.ext.cb = static_cast<ULONG>(m_oids.back().size() * sizeof(int64_t));
        n.info.ext.pbEventParameters = reinterpret_cast<LPBYTE>(m_oids.back().data());
        Add(key, n);
    }
    void Send(IMAPISupport *support)
    {
        for (auto &[key, notifications] : m_byKey) {
            std::vector<BYTE> buffer(CbNewNOTIFKEY(key.size()));
            auto *notifKey = reinterpret_cast<NOTIFKEY *>(buffer.data());
            notifKey->cb = static_cast<ULONG>(key.size());
            std::memcpy(notifKey->ab, key.data(), key.size());
            ULONG flags = 0;
            support->Notify(notifKey, static_cast<ULONG>(notifications.size()), notifications.data(), &flags);
        }
    }

private:
    std::deque<std::vector<BYTE>> m_bytes;
    std::deque<std::vector<int64_t>> m_oids;
    std::map<std::vector<BYTE>, std::vector<NOTIFICATION>> m_byKey;
};

bool Structural(ULONG event)
{
    return event == fnevObjectCreated || event == fnevObjectDeleted || event == fnevObjectMoved ||
           event == fnevObjectCopied;
}

}  // namespace

std::vector<BYTE> Notifier::ObjectKey(const MAPIUID &store, int64_t oid, ULONG kind)
{
    return EntryId::Object(store, EntryId::NodeId(oid, kind));
}

std::vector<BYTE> Notifier::StoreKey(const MAPIUID &store)
{
    const auto *p = reinterpret_cast<const BYTE *>(&store);
    return std::vector<BYTE>(p, p + sizeof(MAPIUID));
}

std::vector<BYTE> Notifier::RowsKey(const MAPIUID &store, int64_t folder)
{
    std::vector<BYTE> key = Tagged(kRowsTag, store);
    const auto *p = reinterpret_cast<const BYTE *>(&folder);
    key.insert(key.end(), p, p + sizeof(folder));
    return key;
}

std::vector<BYTE> Notifier::TreeKey(const MAPIUID &store) { return Tagged(kTreeTag, store); }

std::vector<BYTE> Notifier::AdviseKey(const Session &session, ULONG cbEntryID, const void *lpEntryID)
{
    const auto &storeId = session.identity.storeEntryId;
    if (cbEntryID == 0 ||
        (cbEntryID == storeId.size() && std::memcmp(lpEntryID, storeId.data(), storeId.size()) == 0)) {
        return StoreKey(session.identity.key);
    }
    ULONG kind = 0;
    const int64_t oid = EntryOpener::Parse(session, cbEntryID, lpEntryID, kind);
    // The flag bytes do not name another object.
    return ObjectKey(session.identity.key, oid, kind);
}

HRESULT Notifier::Advise(Session &session, ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                         LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection)
{
    if (!lpAdviseSink || !lpulConnection || ulEventMask == 0 || (cbEntryID && !lpEntryID)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lpulConnection = 0;
    return Guard([&]() -> HRESULT {
        if (session.loggedOff) {
            return MAPI_E_INVALID_OBJECT;
        }
        return session.Subscribe(AdviseKey(session, cbEntryID, lpEntryID), ulEventMask, lpAdviseSink, lpulConnection);
    });
}

AdviseConnections::~AdviseConnections()
{
    for (ULONG connection : m_connections) {
        m_session.Unsubscribe(connection);
    }
}

HRESULT AdviseConnections::Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                                  LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection)
{
    const HRESULT hr = Notifier::Advise(m_session, cbEntryID, lpEntryID, ulEventMask, lpAdviseSink, lpulConnection);
    if (SUCCEEDED(hr)) {
        std::lock_guard guard(m_lock);
        m_connections.insert(*lpulConnection);
    }
    return hr;
}

HRESULT AdviseConnections::Unadvise(ULONG ulConnection)
{
    {
        std::lock_guard guard(m_lock);
        if (!m_connections.erase(ulConnection)) {
            return MAPI_E_NOT_FOUND;
        }
    }
    m_session.Unsubscribe(ulConnection);
    return S_OK;
}

void Notifier::Publish(Session &session, const ChangeSet &changes)
{
    if (changes.Empty()) {
        return;
    }
    ComPtr<IMAPISupport> support = session.Support();
    if (!support) {
        return;
    }
    Store &store = changes.Store();
    const MAPIUID &key = changes.Key();
    const std::vector<BYTE> storeKey = StoreKey(key);
    Batch batch;
    std::map<int64_t, std::vector<int64_t>> rows;  // folder: objects its contents tables look at again
    std::set<int64_t> folders;                     // hierarchy rows to look at again
    std::set<int64_t> modifiedFolders;
    bool restructured = false;

    for (const auto &o : changes.Objects()) {
        NOTIFICATION n{};
        n.ulEventType = o.event;
        OBJECT_NOTIFICATION &obj = n.info.obj;
        obj.ulObjType = ObjectType(o.kind);
        std::set<std::vector<BYTE>> keys{storeKey};
        if (o.kind == kNodeStore) {
            const SBinary id = batch.Id(session.identity.storeEntryId);
            obj.cbEntryID = id.cb;
            obj.lpEntryID = reinterpret_cast<LPENTRYID>(id.lpb);
        } else {
            const SBinary id = batch.Object(key, o.oid, o.kind);
            obj.cbEntryID = id.cb;
            obj.lpEntryID = reinterpret_cast<LPENTRYID>(id.lpb);
            keys.insert(ObjectKey(key, o.oid, o.kind));
            if (o.parent) {
                const SBinary parent = batch.Object(key, o.parent, kNodeFolder);
                obj.cbParentID = parent.cb;
                obj.lpParentID = reinterpret_cast<LPENTRYID>(parent.lpb);
                keys.insert(ObjectKey(key, o.parent, kNodeFolder));
            }
        }
        const bool sameStore = std::memcmp(&o.oldStore, &key, sizeof(MAPIUID)) == 0;
        if (o.event == fnevObjectMoved || o.event == fnevObjectCopied) {
            const SBinary old = batch.Object(o.oldStore, o.oldOid, o.oldKind);
            obj.cbOldID = old.cb;
            obj.lpOldID = reinterpret_cast<LPENTRYID>(old.lpb);
            const SBinary oldParent = batch.Object(o.oldStore, o.oldParent, kNodeFolder);
            obj.cbOldParentID = oldParent.cb;
            obj.lpOldParentID = reinterpret_cast<LPENTRYID>(oldParent.lpb);
            if (sameStore) {
                keys.insert(ObjectKey(key, o.oldParent, kNodeFolder));
                keys.insert(ObjectKey(key, o.oldOid, o.oldKind));
            }
        }
        for (const auto &k : keys) {
            batch.Add(k, n);
        }
        if (o.kind == kNodeFolder) {
            folders.insert(o.oid);
            restructured = restructured || Structural(o.event);
            if (o.event == fnevObjectModified) {
                modifiedFolders.insert(o.oid);
            }
        } else if (o.kind == kNodeMessage || o.kind == kNodeAssociated) {
            if (o.parent) {
                rows[o.parent].push_back(o.oid);
            }
            if (o.event == fnevObjectMoved && sameStore && o.oldParent != o.parent) {
                rows[o.oldParent].push_back(o.oid);
            }
        }
    }
    // Folders whose counts changed are modified too, once.
    for (int64_t folder : changes.Touched()) {
        folders.insert(folder);
        if (modifiedFolders.count(folder)) {
            continue;
        }
        auto row = store.Object(folder);
        if (!row) {
            continue;
        }
        NOTIFICATION n{};
        n.ulEventType = fnevObjectModified;
        n.info.obj.ulObjType = MAPI_FOLDER;
        const SBinary id = batch.Object(key, folder, kNodeFolder);
        n.info.obj.cbEntryID = id.cb;
        n.info.obj.lpEntryID = reinterpret_cast<LPENTRYID>(id.lpb);
        std::set<std::vector<BYTE>> keys{storeKey, ObjectKey(key, folder, kNodeFolder)};
        if (row->parent != folder) {
            const SBinary parent = batch.Object(key, row->parent, kNodeFolder);
            n.info.obj.cbParentID = parent.cb;
            n.info.obj.lpParentID = reinterpret_cast<LPENTRYID>(parent.lpb);
            keys.insert(ObjectKey(key, row->parent, kNodeFolder));
        }
        for (const auto &k : keys) {
            batch.Add(k, n);
        }
    }
    // A search folder's sinks hear of the messages it gains, keeps and loses, as it lists them.
    for (const auto &m : changes.Members()) {
        NOTIFICATION n{};
        n.ulEventType = m.event;
        n.info.obj.ulObjType = MAPI_MESSAGE;
        const SBinary id = batch.Object(key, m.oid, kNodeMessage);
        n.info.obj.cbEntryID = id.cb;
        n.info.obj.lpEntryID = reinterpret_cast<LPENTRYID>(id.lpb);
        const SBinary parent = batch.Object(key, m.search, kNodeFolder);
        n.info.obj.cbParentID = parent.cb;
        n.info.obj.lpParentID = reinterpret_cast<LPENTRYID>(parent.lpb);
        batch.Add(ObjectKey(key, m.search, kNodeFolder), n);
        rows[m.search].push_back(m.oid);
    }
    for (auto &[folder, oids] : rows) {
        std::sort(oids.begin(), oids.end());
        oids.erase(std::unique(oids.begin(), oids.end()), oids.end());
        if (changes.Reloaded().count(folder) || oids.size() > kMaxRowEvents) {
            batch.Rows(RowsKey(key, folder), kRowsReload, {});
        } else {
            batch.Rows(RowsKey(key, folder), kRowsChanged, oids);
        }
    }
    for (int64_t folder : changes.Reloaded()) {
        if (!rows.count(folder)) {
            batch.Rows(RowsKey(key, folder), kRowsReload, {});
        }
    }
    if (!folders.empty()) {
        const std::vector<int64_t> list(folders.begin(), folders.end());
        batch.Rows(TreeKey(key), restructured ? kTreeChanged : kRowsChanged, list);
    }
    batch.Send(support.Get());
}

HRESULT Notifier::NewMail(Session &session, const NOTIFICATION &notification)
{
    if (notification.ulEventType != fnevNewMail) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const NEWMAIL_NOTIFICATION &mail = notification.info.newmail;
    return Guard([&]() -> HRESULT {
        Store &store = *session.store;
        ULONG kind = 0;
        const int64_t oid = EntryOpener::Parse(session, mail.cbEntryID, mail.lpEntryID, kind);
        auto row = store.Object(oid);
        if (kind == kNodeFolder || !row || row->kind != kind) {
            return MAPI_E_NOT_FOUND;
        }
        ComPtr<IMAPISupport> support = session.Support();
        if (!support) {
            return MAPI_E_INVALID_OBJECT;
        }
        const MAPIUID &key = session.identity.key;
        Batch batch;
        NOTIFICATION n{};
        n.ulEventType = fnevNewMail;
        NEWMAIL_NOTIFICATION &out = n.info.newmail;
        const SBinary id = batch.Object(key, oid, kind);
        out.cbEntryID = id.cb;
        out.lpEntryID = reinterpret_cast<LPENTRYID>(id.lpb);
        // The folder the message is in, whatever the caller said.
        const SBinary parent = batch.Object(key, row->parent, kNodeFolder);
        out.cbParentID = parent.cb;
        out.lpParentID = reinterpret_cast<LPENTRYID>(parent.lpb);
        std::wstring messageClass = PropCodec::Argument(mail.lpszMessageClass, (mail.ulFlags & MAPI_UNICODE) != 0);
        if (!mail.lpszMessageClass) {
            if (auto stored = store.LoadProp(oid, PROP_ID(PR_MESSAGE_CLASS_W))) {
                messageClass = PropCodec::TextOf(*stored);
            }
        }
        out.ulFlags = MAPI_UNICODE;
        out.lpszMessageClass = reinterpret_cast<LPTSTR>(messageClass.data());
        out.ulMessageFlags = mail.ulMessageFlags;
        if (!out.ulMessageFlags) {
            if (auto flags = store.LoadProp(oid, PROP_ID(PR_MESSAGE_FLAGS)); flags && flags->type == PT_LONG) {
                out.ulMessageFlags = static_cast<ULONG>(flags->i);
            }
        }
        for (const auto &k : {StoreKey(key), ObjectKey(key, row->parent, kNodeFolder), ObjectKey(key, oid, kind)}) {
            batch.Add(k, n);
        }
        batch.Send(support.Get());
        return S_OK;
    });
}

}  // namespace KvxPst
