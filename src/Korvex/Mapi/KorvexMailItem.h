// An access object over an item of a store: a message, appointment, task, folder or tag message,
// given as an open object or as an entry id opened through the store. The store is borrowed (no
// reference): its owner keeps it alive as long as the access object.
#pragma once

#include "Convert/MessageFlags.h"
#include "Mapi/ItemTags.h"
#include "Mapi/KorvexMailItemBase.h"

namespace Korvex::Mapi {

class Folder;

class KVXRPC_API KorvexMailItem : public KorvexMailItemBase {
public:
    KorvexMailItem(IMAPIProp *object, IMsgStore *store);
    // Opens the entry with MAPI_MODIFY; an entry that does not open leaves an empty object.
    KorvexMailItem(SBinary *entryId, IMsgStore *store);

    // The parent folder as an access object (include Mapi/Folder.h); empty when it cannot be found
    // or opened.
    virtual Folder ParentFolder();
    // The parent folder (the caller releases it); null when it cannot be found or opened.
    virtual IMAPIFolder *ParentMapiFolder();

    IMsgStore *Store() const { return m_pStore; }

protected:
    IMsgStore *m_pStore = nullptr;

public:
    // The item's keywords as tag names, in their order; empty when tag sync is off. The caller
    // frees the list with FreeTagNames.
    Mail::TagNameList *KorvexTagNames();
    // The server ids of the keywords that are known tags, in the keywords' order (FreeTagIds).
    Mail::TagIdList *KorvexTagIds();
    static void FreeTagNames(Mail::TagNameList *names);
    static void FreeTagIds(Mail::TagIdList *ids);
    // The item's state as the server's flags (the note flag is never set here).
    Mail::MessageFlags KorvexMessageFlags(Mail::MailItemType type);
};

}  // namespace Korvex::Mapi
