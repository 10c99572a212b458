// The change cache's copy of one change record: the fields the push and the folding need, with the
// object's UID, so that rebuilding an appointment's record does not open the appointment.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include "KvxExports.h"
#include "Mapi/CEntryID.h"
#include "Mapi/MailItemType.h"
#include "Sync/ChangeRecord.h"

namespace Korvex::Sync {

class KVXSTORE_API CachedChangeRecord {
public:
    explicit CachedChangeRecord(ChangeRecord *record);

    // A new record of the cached operation (the caller owns it); null for an unknown operation.
    ChangeRecord *ToChangeRecord(IMsgStore *store);

    _ChangeOp m_op = CO_Create;
    Mail::MailItemType m_type = Mail::Item_Message;
    SYSTEMTIME m_changeTime = {};
    long m_sequence = 0;
    Mapi::CEntryID m_recordEid;
    Mapi::CEntryID m_objectEid;
    long m_korvexId = 0;
    BOOL m_contentEdit = FALSE;
    BOOL m_alarmsOnly = FALSE;
    BOOL m_nonDraft = FALSE;
    BOOL m_rename = FALSE;
    long m_origParentId = 0;
    long m_deletedId = 0;
    Mapi::CEntryID m_objectUid;
};

}  // namespace Korvex::Sync
