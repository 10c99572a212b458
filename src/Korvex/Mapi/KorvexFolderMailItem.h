// An access object over an item whose parent folder is already open: the item is given, or opened
// by entry id through that folder. The folder is borrowed (no reference).
#pragma once

#include "Mapi/KorvexMailItemBase.h"

namespace Korvex::Mapi {

class KVXRPC_API KorvexFolderMailItem : public KorvexMailItemBase {
public:
    // Opens the entry with MAPI_MODIFY; an entry that does not open leaves an empty object.
    KorvexFolderMailItem(SBinary *entryId, IMAPIFolder *folder);
    KorvexFolderMailItem(IMAPIProp *object, IMAPIFolder *folder);

    // The parent folder opened through the known folder (the caller releases it), or null.
    virtual IMAPIFolder *ParentMapiFolder();

protected:
    IMAPIFolder *m_pFolder = nullptr;
};

}  // namespace Korvex::Mapi
