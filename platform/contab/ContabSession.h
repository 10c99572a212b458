// What one logon of the provider knows: its support object, its profile section with the
// registered containers (ContainerList, read again on every use, so that every logon of the
// profile sees the same list), the stores it opened for them, and how an entry id becomes an object.
#pragma once

#include "ContabIds.h"
#include "ContainerList.h"
#include "ContactSchema.h"
#include "OneOffId.h"
#include "common/ComPtr.h"

#include <mapispi.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace KvxContab {

using KvxPlatform::ComPtr;

// What an item id names: a one-off address, or a contact or list of a store.
struct ItemRef {
    std::vector<BYTE> entryId;  // a one-off's: the wrapped id it opens by
    std::optional<OneOffId> oneOff;
    ComPtr<IMessage> message;
    ULONG slot = ContabIds::kFirstPresentSlot;
    Key container{};
};

class ContabSession : public std::enable_shared_from_this<ContabSession> {
public:
    // Opens the provider's own profile section; throws HResultError.
    explicit ContabSession(IMAPISupport *support);

    void End();
    bool Ended() const;
    IMAPISupport *Support() const { return m_support.Get(); }

    std::vector<ContainerRecord> Records();
    std::optional<ContainerRecord> Record(const Key &key);
    // A record with a zero key gets a new one; a record of the same store and folder as another is
    // that one again (its key is taken).
    void Save(ContainerRecord &record);
    // The number of the keys that named a record.
    size_t Remove(const std::vector<Key> &keys);

    // Every object of the provider: a null id is the provider's root container.
    HRESULT OpenEntry(ULONG cb, LPENTRYID id, LPCIID iid, ULONG flags, ULONG *type, LPUNKNOWN *unk);
    // An item's id: one of the provider's, a wrapped id or a one-off. Throws MAPI_E_INVALID_ENTRYID
    // for any other id and MAPI_E_NOT_FOUND when the item is gone.
    ItemRef ResolveItem(const BYTE *id, ULONG cb);

    // Throw MAPI_E_NOT_FOUND when the store or the folder is gone.
    ComPtr<IMsgStore> Store(const std::vector<BYTE> &storeId);
    ComPtr<IMAPIFolder> Folder(const ContainerRecord &record);
    // A contact or list by its entry id in its store, through the container's store when the
    // container is known, else wherever the session finds it; null when it is gone.
    ComPtr<IMessage> Message(const std::vector<BYTE> &entryId, const Key &container);

    // Tells the listeners of the top container that its hierarchy changed.
    void NotifyHierarchyChanged();

private:
    ComPtr<IUnknown> Open(const BYTE *id, ULONG cb, ULONG &type);
    ItemRef Item(const std::vector<BYTE> &entryId, ULONG slot, const Key &container);
    ComPtr<IMessage> MessageIn(IMsgStore *store, const std::vector<BYTE> &entryId);

    ComPtr<IMAPISupport> m_support;
    ComPtr<IProfSect> m_section;
    mutable std::mutex m_lock;
    bool m_ended = false;
    std::map<std::vector<BYTE>, ComPtr<IMsgStore>> m_stores;
};

}  // namespace KvxContab
