#include "EntryOpener.h"

#include "CMAPIFolder.h"
#include "CMessage.h"

#include "common/ComPtr.h"
#include "store/EntryId.h"
#include "store/MessageIO.h"
#include "store/StoreError.h"

#include <mapiguid.h>

namespace KvxPst {

using KvxPlatform::ComPtr;

int64_t EntryOpener::Parse(const Session &session, ULONG cbEntryID, const void *lpEntryID, ULONG &kind)
{
    ULONG nid = 0;
    StoreError::Check(EntryId::ParseObject(cbEntryID, lpEntryID, session.identity.key, nid));
    kind = EntryId::KindOf(nid);
    if (kind != kNodeFolder && kind != kNodeMessage && kind != kNodeAssociated) {
        throw StoreError(MAPI_E_INVALID_ENTRYID);
    }
    return EntryId::OidOf(nid);
}

bool EntryOpener::Writable(const Session &session, ULONG ulFlags)
{
    return !session.readOnly && (ulFlags & (MAPI_MODIFY | MAPI_BEST_ACCESS)) != 0;
}

HRESULT EntryOpener::Open(const SessionPtr &session, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface,
                          ULONG ulFlags, ULONG *lpulObjType, LPUNKNOWN *lppUnk)
{
    if (!lpulObjType || !lppUnk || (cbEntryID && !lpEntryID)) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *lppUnk = nullptr;
    return Guard([&]() -> HRESULT {
        if (session->loggedOff) {
            return MAPI_E_INVALID_OBJECT;
        }
        Store &store = *session->store;
        const bool writable = Writable(*session, ulFlags);
        ComPtr<IUnknown> object;
        ULONG type = 0;
        if (cbEntryID == 0) {
            object = ComPtr<IUnknown>(static_cast<IMAPIFolder *>(new CMAPIFolder(session, store.RootOid(), writable)));
            type = MAPI_FOLDER;
        } else {
            ULONG kind = 0;
            const int64_t oid = Parse(*session, cbEntryID, lpEntryID, kind);
            auto row = store.Object(oid);
            if (!row || row->kind != kind) {
                return MAPI_E_NOT_FOUND;
            }
            if (kind == kNodeFolder) {
                object = ComPtr<IUnknown>(static_cast<IMAPIFolder *>(new CMAPIFolder(session, oid, writable)));
                type = MAPI_FOLDER;
            } else {
                auto state = MessageIO(store).Load(oid);
                object = ComPtr<IUnknown>(static_cast<IMessage *>(new CMessage(session, state, writable, nullptr, nullptr)));
                type = MAPI_MESSAGE;
            }
        }
        const IID &iid = lpInterface ? *lpInterface
                                     : (type == MAPI_FOLDER ? IID_IMAPIFolder : IID_IMessage);
        const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void **>(lppUnk));
        if (FAILED(hr)) {
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        }
        *lpulObjType = type;
        return S_OK;
    });
}

}  // namespace KvxPst
