#include "ContabSession.h"

#include "CDistList.h"
#include "CMailUser.h"
#include "ContactContainerSource.h"
#include "ContactRows.h"
#include "ContabText.h"
#include "ProviderRootSource.h"
#include "TopContainerSource.h"
#include "common/HResultError.h"

#include <mapicode.h>
#include <mapiguid.h>
#include <mapitags.h>
#include <mapiutil.h>

#include <algorithm>

namespace KvxContab {

using KvxPlatform::HResultError;

namespace {

// Record lists are read, changed and written whole: one change at a time in the process.
std::mutex &RecordLock()
{
    static std::mutex lock;
    return lock;
}

constexpr ULONG kNoCache = 0x00000200;  // MAPI_NO_CACHE

LPENTRYID Eid(const std::vector<BYTE> &id) { return reinterpret_cast<LPENTRYID>(const_cast<BYTE *>(id.data())); }

const IID &DefaultInterface(ULONG type)
{
    switch (type) {
    case MAPI_MAILUSER: return IID_IMailUser;
    case MAPI_DISTLIST: return IID_IDistList;
    default: return IID_IABContainer;
    }
}

std::wstring MessageClass(IMessage *message)
{
    LPSPropValue value = nullptr;
    std::wstring cls;
    if (SUCCEEDED(HrGetOneProp(message, PR_MESSAGE_CLASS_W, &value))) {
        cls = ContabText::Of(*value);
    }
    MAPIFreeBuffer(value);
    return cls;
}

}  // namespace

ContabSession::ContabSession(IMAPISupport *support) : m_support(ComPtr<IMAPISupport>::Share(support))
{
    HResultError::Check(m_support->OpenProfileSection(nullptr, MAPI_MODIFY, m_section.Put()));
}

void ContabSession::End()
{
    std::map<std::vector<BYTE>, ComPtr<IMsgStore>> stores;
    std::lock_guard guard(m_lock);
    m_ended = true;
    stores.swap(m_stores);
}

bool ContabSession::Ended() const
{
    std::lock_guard guard(m_lock);
    return m_ended;
}

std::vector<ContainerRecord> ContabSession::Records()
{
    std::lock_guard guard(RecordLock());
    return ContainerList::Read(m_section.Get());
}

std::optional<ContainerRecord> ContabSession::Record(const Key &key)
{
    for (auto &r : Records()) {
        if (r.key == key) {
            return r;
        }
    }
    return std::nullopt;
}

void ContabSession::Save(ContainerRecord &record)
{
    {
        std::lock_guard guard(RecordLock());
        auto records = ContainerList::Read(m_section.Get());
        auto same = std::find_if(records.begin(), records.end(), [&](const ContainerRecord &r) {
            return r.key == record.key || (r.storeId == record.storeId && r.folderId == record.folderId);
        });
        if (same != records.end()) {
            record.key = same->key;
            *same = record;
        } else {
            if (record.key == Key{}) {
                MAPIUID uid{};
                HResultError::Check(m_support->NewUID(&uid));
                std::copy(std::begin(uid.ab), std::end(uid.ab), record.key.begin());
            }
            records.push_back(record);
        }
        ContainerList::Write(m_section.Get(), records);
    }
    NotifyHierarchyChanged();
}

size_t ContabSession::Remove(const std::vector<Key> &keys)
{
    size_t found = 0;
    {
        std::lock_guard guard(RecordLock());
        auto records = ContainerList::Read(m_section.Get());
        const size_t before = records.size();
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const ContainerRecord &r) {
                                         return std::find(keys.begin(), keys.end(), r.key) != keys.end();
                                     }),
                      records.end());
        found = before - records.size();
        if (found) {
            ContainerList::Write(m_section.Get(), records);
        }
    }
    if (found) {
        NotifyHierarchyChanged();
    }
    return found;
}

void ContabSession::NotifyHierarchyChanged()
{
    std::vector<BYTE> top = ContabIds::Top();
    std::vector<BYTE> key(sizeof(ULONG) + top.size());
    auto *notifKey = reinterpret_cast<NOTIFKEY *>(key.data());
    notifKey->cb = static_cast<ULONG>(top.size());
    std::copy(top.begin(), top.end(), notifKey->ab);
    NOTIFICATION n{};
    n.ulEventType = fnevObjectModified;
    n.info.obj.cbEntryID = static_cast<ULONG>(top.size());
    n.info.obj.lpEntryID = Eid(top);
    n.info.obj.ulObjType = MAPI_ABCONT;
    ULONG flags = 0;
    m_support->Notify(notifKey, 1, &n, &flags);
}

ComPtr<IMsgStore> ContabSession::Store(const std::vector<BYTE> &storeId)
{
    {
        std::lock_guard guard(m_lock);
        auto it = m_stores.find(storeId);
        if (it != m_stores.end()) {
            return it->second;
        }
    }
    ULONG type = 0;
    ComPtr<IUnknown> unknown;
    ComPtr<IMsgStore> store;
    if (FAILED(m_support->OpenEntry(static_cast<ULONG>(storeId.size()), Eid(storeId), &IID_IMsgStore,
                                    MAPI_BEST_ACCESS, &type, unknown.Put())) ||
        !unknown ||
        FAILED(unknown->QueryInterface(IID_IMsgStore, reinterpret_cast<void **>(store.Put())))) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    std::lock_guard guard(m_lock);
    m_stores.emplace(storeId, store);
    return store;
}

ComPtr<IMAPIFolder> ContabSession::Folder(const ContainerRecord &record)
{
    ComPtr<IMsgStore> store = Store(record.storeId);
    ULONG type = 0;
    ComPtr<IUnknown> unknown;
    ComPtr<IMAPIFolder> folder;
    if (FAILED(store->OpenEntry(static_cast<ULONG>(record.folderId.size()), Eid(record.folderId), &IID_IMAPIFolder, 0,
                                &type, unknown.Put())) ||
        !unknown || FAILED(unknown->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void **>(folder.Put())))) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    return folder;
}

ComPtr<IMessage> ContabSession::MessageIn(IMsgStore *store, const std::vector<BYTE> &entryId)
{
    ULONG type = 0;
    ComPtr<IUnknown> unknown;
    ComPtr<IMessage> message;
    const HRESULT hr = store ? store->OpenEntry(static_cast<ULONG>(entryId.size()), Eid(entryId), &IID_IMessage, 0,
                                                &type, unknown.Put())
                             : m_support->OpenEntry(static_cast<ULONG>(entryId.size()), Eid(entryId), &IID_IMessage,
                                                    0, &type, unknown.Put());
    if (FAILED(hr) || !unknown ||
        FAILED(unknown->QueryInterface(IID_IMessage, reinterpret_cast<void **>(message.Put())))) {
        return {};
    }
    return message;
}

ComPtr<IMessage> ContabSession::Message(const std::vector<BYTE> &entryId, const Key &container)
{
    if (container != Key{}) {
        if (auto record = Record(container)) {
            try {
                if (auto message = MessageIn(Store(record->storeId).Get(), entryId)) {
                    return message;
                }
            } catch (const HResultError &) {
            }
        }
    }
    if (auto message = MessageIn(nullptr, entryId)) {
        return message;
    }
    // The session routes an item's id to its store once the store is open there.
    bool opened = false;
    for (const auto &record : Records()) {
        try {
            Store(record.storeId);
            opened = true;
        } catch (const HResultError &) {
        }
    }
    return opened ? MessageIn(nullptr, entryId) : ComPtr<IMessage>();
}

HRESULT ContabSession::OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG *type, LPUNKNOWN *unk)
{
    if (!type || !unk || (cb && !id)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *unk = nullptr;
    if (flags & ~(MAPI_MODIFY | MAPI_BEST_ACCESS | MAPI_DEFERRED_ERRORS | kNoCache)) {
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (Ended()) {
        return MAPI_E_END_OF_SESSION;
    }
    return HResultError::Guard([&] {
        ULONG kind = 0;
        ComPtr<IUnknown> object = Open(reinterpret_cast<const BYTE *>(id), cb, kind);
        if (FAILED(object->QueryInterface(iid ? *iid : DefaultInterface(kind), reinterpret_cast<void **>(unk)))) {
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        }
        *type = kind;
        return S_OK;
    });
}

ComPtr<IUnknown> ContabSession::Open(const BYTE *id, ULONG cb, ULONG &type)
{
    type = MAPI_ABCONT;
    if (cb == 0) {
        return ComPtr<IUnknown>(ProviderRootSource::Open(shared_from_this()).Detach());
    }
    auto parsed = ContabIds::Parse(id, cb);
    if (parsed && parsed->kind == IdKind::Top) {
        return ComPtr<IUnknown>(TopContainerSource::Open(shared_from_this()).Detach());
    }
    if (parsed && parsed->kind == IdKind::Container) {
        Key key{};
        std::copy(parsed->payload.begin(), parsed->payload.end(), key.begin());
        auto record = Record(key);
        if (!record) {
            throw HResultError(MAPI_E_NOT_FOUND);
        }
        return ComPtr<IUnknown>(ContactContainerSource::Open(shared_from_this(), *record).Detach());
    }
    ItemRef item = ResolveItem(id, cb);
    if (item.oneOff) {
        type = MAPI_MAILUSER;
        return ComPtr<IUnknown>(CMailUser::OneOff(item.entryId, *item.oneOff).Detach());
    }
    // What the item is decides, not what the id's kind says.
    const std::wstring cls = MessageClass(item.message.Get());
    if (ContactRows::IsListClass(cls)) {
        type = MAPI_DISTLIST;
        return ComPtr<IUnknown>(CDistList::Open(shared_from_this(), item.message.Get(), item.container).Detach());
    }
    if (ContactRows::IsContactClass(cls)) {
        type = MAPI_MAILUSER;
        return ComPtr<IUnknown>(CMailUser::Open(item.message.Get(), item.slot, item.container).Detach());
    }
    throw HResultError(MAPI_E_NOT_FOUND);
}

ItemRef ContabSession::Item(const std::vector<BYTE> &entryId, ULONG slot, const Key &container)
{
    ItemRef item;
    item.message = Message(entryId, container);
    if (!item.message) {
        throw HResultError(MAPI_E_NOT_FOUND);
    }
    item.slot = slot;
    item.container = container;
    return item;
}

ItemRef ContabSession::ResolveItem(const BYTE *id, ULONG cb)
{
    if (auto parsed = ContabIds::Parse(id, cb)) {
        if (parsed->kind != IdKind::MailUser && parsed->kind != IdKind::DistList) {
            throw HResultError(MAPI_E_INVALID_ENTRYID);
        }
        return Item(parsed->payload, parsed->slot, parsed->container);
    }
    if (ContabIds::IsOneOff(id, cb)) {
        ItemRef item;
        item.oneOff = OneOffId::Parse(id, cb);
        if (!item.oneOff) {
            throw HResultError(MAPI_E_INVALID_ENTRYID);
        }
        item.entryId = ContabIds::Wrap(ContabIds::kWrappedOneOff, id, cb);
        return item;
    }
    auto wrapped = ContabIds::Unwrap(id, cb);
    if (!wrapped) {
        throw HResultError(MAPI_E_INVALID_ENTRYID);
    }
    const BYTE *inner = wrapped->inner.data();
    const ULONG innerCb = static_cast<ULONG>(wrapped->inner.size());
    if (ContabIds::IsOneOff(inner, innerCb)) {
        ItemRef item = ResolveItem(inner, innerCb);
        item.entryId.assign(id, id + cb);
        return item;
    }
    if (ContabIds::Parse(inner, innerCb)) {
        return ResolveItem(inner, innerCb);
    }
    if (ContabIds::HasUid(inner, innerCb, ContabIds::WrappedUid())) {
        throw HResultError(MAPI_E_INVALID_ENTRYID);  // one wrapping only
    }
    const ULONG slot = (wrapped->type >> 4) & 0x7;
    return Item(wrapped->inner, slot < ContactSchema::kSlots ? slot : ContabIds::kFirstPresentSlot, Key{});
}

}  // namespace KvxContab
