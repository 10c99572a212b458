// IMailUser of the provider: a contact's e-mail slot, or a one-off address. Its properties are
// EntryValues' in a read-only property object.
#pragma once

#include "ContabIds.h"
#include "OneOffId.h"
#include "common/ComPtr.h"
#include "common/PropForwarder.h"

#include <mapiguid.h>
#include <mapidefs.h>

#include <vector>

namespace KvxContab {

using KvxPlatform::ComPtr;

class CMailUser final : public KvxPlatform::PropForwarder<CMailUser, IMailUser> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp || riid == IID_IMailUser; }

    // Throws MAPI_E_NOT_FOUND when the slot holds no address.
    static ComPtr<IMailUser> Open(IMessage *contact, ULONG slot, const Key &container);
    static ComPtr<IMailUser> OneOff(const std::vector<BYTE> &entryId, const OneOffId &oneOff);

private:
    explicit CMailUser(IMAPIProp *props) : PropForwarder(props) {}
};

}  // namespace KvxContab
