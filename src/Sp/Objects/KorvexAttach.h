// The attachment of a store message in the BES edition: logged forwarding of every method, a
// successful save tells the parent appointment that an attachment changed, and an embedded message
// opened through it comes back as a KorvexEmbeddedMessage with a source key made from the parent's
// entry id and the attachment number.
//   auto *attach = new KorvexAttach(inner, store, number, &parentEid, &changedFlag);
//   attach->AddRef();                                   // takes over the inner reference
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <vector>

#include "Objects/LoggedForwarding.h"
#include "Provider/IAttachWrapperImpl.h"

namespace Korvex::Store {

class KorvexMsgStore;

class KorvexAttach : public Wrappers::IAttachWrapperImpl {
public:
    // References the store; copies the parent's entry id (may be null); the flag pointer may be null.
    KorvexAttach(IAttach *inner, KorvexMsgStore *store, ULONG attachNum, const SBinary *parentEid,
                 BOOL *apptAttachChanged);
    ~KorvexAttach() override;

    KVX_OBJ_PROP_DECLS

    // The embedded message's source key: bytes 20 to 23 of a 24-byte parent entry id and the
    // attachment number (little-endian); empty when either is missing.
    std::vector<BYTE> GenerateSourceKey();

private:
    using Base = Wrappers::IAttachWrapperImpl;

    KorvexMsgStore *m_pStore;
    ULONG m_attachNum;
    std::vector<BYTE> m_parentEid;
    BOOL *m_pApptAttachChanged;
};

}  // namespace Korvex::Store
