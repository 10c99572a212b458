// The message embedded in an attachment of a store message in the BES edition: it reports the
// source key its attachment made (or the current time when there is none) and always reports itself
// as an embedded exception; in the calendar helper and the BlackBerry agent a recurrence exception
// takes the main appointment's higher sequence number before it is saved.
//   auto *embedded = new KorvexEmbeddedMessage(inner, store, parentEid, number, key);
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <vector>

#include "Objects/LoggedForwarding.h"
#include "Provider/IMessageWrapperImpl.h"

namespace Korvex::Mapi {
class NamedProps;
}

namespace Korvex::Store {

class KorvexMsgStore;

class KorvexEmbeddedMessage : public Wrappers::IMessageWrapperImpl {
public:
    // Takes over the inner reference and references the store.
    KorvexEmbeddedMessage(IMessage *inner, KorvexMsgStore *store, const std::vector<BYTE> &parentEid, ULONG attachNum,
                          const std::vector<BYTE> &sourceKey);
    ~KorvexEmbeddedMessage() override;

    KVX_OBJ_PROP_DECLS

private:
    using Base = Wrappers::IMessageWrapperImpl;
    void RepairExceptionSequence();

    KorvexMsgStore *m_pStore;
    Mapi::NamedProps *m_pNamedProps = nullptr;
    std::vector<BYTE> m_parentEid;
    std::vector<BYTE> m_sourceKey;
    ULONG m_attachNum;
};

}  // namespace Korvex::Store
