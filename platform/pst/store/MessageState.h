// A message as an open object holds it: its properties, recipients and attachments, each attachment
// with its own properties and possibly an embedded message. Attachments and embedded messages are
// read from the file when first needed. Entries in a message's attachment map are replaced whole,
// never changed in place: an open attachment works on its own copy and puts it back when saved.
#pragma once

#include "PropBag.h"

#include <map>
#include <memory>
#include <vector>

namespace KvxPst {

struct AttachState;

struct RecipientRow {
    ULONG rowid = 0;
    std::map<ULONG, Cell> props;
};

struct MessageState {
    int64_t oid = 0;
    ULONG kind = 0;      // kNodeMessage, kNodeAssociated or kNodeEmbedded
    int64_t parent = 0;  // folder, or the attachment of an embedded message
    int64_t version = 0;
    bool isNew = true;
    bool changed = false;  // an embedded message saved into its attachment

    PropBag props;

    bool recipientsLoaded = false;
    bool recipientsDirty = false;
    std::vector<RecipientRow> recipients;
    ULONG nextRowId = 0;

    bool attachmentsLoaded = false;
    std::map<ULONG, std::shared_ptr<AttachState>> attachments;
    std::vector<int64_t> removedAttachments;
    ULONG nextAttachNum = 0;
};

struct AttachState {
    int64_t oid = 0;
    ULONG num = 0;
    bool isNew = true;
    bool loaded = false;
    bool dirty = false;

    PropBag props;

    bool embeddedLoaded = false;
    std::shared_ptr<MessageState> embedded;
    int64_t removedEmbedded = 0;
};

}  // namespace KvxPst
