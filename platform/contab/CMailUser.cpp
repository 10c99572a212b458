#include "CMailUser.h"

#include "EntryValues.h"

namespace KvxContab {

ComPtr<IMailUser> CMailUser::Open(IMessage *contact, ULONG slot, const Key &container)
{
    return ComPtr<IMailUser>(new CMailUser(EntryValues::FromItem(contact, slot, container).Detach()));
}

ComPtr<IMailUser> CMailUser::OneOff(const std::vector<BYTE> &entryId, const OneOffId &oneOff)
{
    return ComPtr<IMailUser>(new CMailUser(EntryValues::FromOneOff(entryId, oneOff).Detach()));
}

}  // namespace KvxContab
