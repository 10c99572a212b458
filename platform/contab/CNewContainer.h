// The entry object CreateEntry of the top container hands out: a writable property object whose
// SaveChanges registers a contact folder as a container. It needs 0x6610 (the folder's entry id)
// and PR_STORE_ENTRYID; 0x6611, 0x6612 and 0x6613 are read from the store and the folder when they
// are not given, PR_DISPLAY_NAME defaults to the folder's name and 0x6614 to TRUE. After a save the
// object's PR_ENTRYID is the container's, and a further save changes that row.
#pragma once

#include "ContabSession.h"
#include "common/PropForwarder.h"

#include <mapiguid.h>
#include <mapidefs.h>

#include <memory>

namespace KvxContab {

class CNewContainer final : public KvxPlatform::PropForwarder<CNewContainer, IMAPIProp> {
public:
    static bool Answers(REFIID riid) { return riid == IID_IMAPIProp; }

    static ComPtr<IMAPIProp> Create(std::shared_ptr<ContabSession> session);

    STDMETHODIMP SaveChanges(ULONG ulFlags) override;

private:
    CNewContainer(IMAPIProp *props, std::shared_ptr<ContabSession> session)
        : PropForwarder(props), m_session(std::move(session))
    {
    }
    void FillFromStore(ContainerRecord &record, bool storeName, bool supportMask, bool folderName);

    std::shared_ptr<ContabSession> m_session;
    Key m_key{};
};

}  // namespace KvxContab
