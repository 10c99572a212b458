// The access object of one message of the local store: what the server says about a mail item
// that exists locally (tags, conversation, read and flag state, modification time, subject),
// written in one SetProps and one save, and the server conversation id.
//   Message message(&entryId, store);
//   message.Update(ids, names, convId, flags, modified, subject);
#pragma once

#include <vector>

#include "Mapi/KorvexMailItem.h"

namespace Korvex::Mapi {

class KVXRPC_API Message : public KorvexMailItem {
public:
    Message(IMessage *message, IMsgStore *store);
    // Opens the message through the store.
    Message(SBinary *entryId, IMsgStore *store);
    // A second access object over the same message and store.
    Message(const Message &other);
    Message &operator=(const Message &) = delete;

    // Writes PR_KORVEX_CONV_ID and saves.
    virtual void ConvId(long id);
    // PR_KORVEX_CONV_ID; -1 when it cannot be read.
    virtual long ConvId();
    // Names win over ids for the keywords; both empty removes them. convId -1 keeps the stored id;
    // a null subject keeps the subject. Results are logged only.
    virtual void Update(std::vector<long> &tagIds, std::vector<std::wstring> &tagNames, long convId,
                        Mail::MessageFlags &flags, FILETIME &lastModified, wchar_t *subject);
};

}  // namespace Korvex::Mapi
