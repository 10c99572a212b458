// The properties in which a store keeps the entry ids of its standard folders on the Inbox and the
// root folder (the store-level ones are in mapitags.h).
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace Korvex::Store::FolderTags {

constexpr ULONG kTagAppointmentEid = PROP_TAG(PT_BINARY, 0x36D0);
constexpr ULONG kTagContactEid = PROP_TAG(PT_BINARY, 0x36D1);
constexpr ULONG kTagJournalEid = PROP_TAG(PT_BINARY, 0x36D2);
constexpr ULONG kTagNoteEid = PROP_TAG(PT_BINARY, 0x36D3);
constexpr ULONG kTagTaskEid = PROP_TAG(PT_BINARY, 0x36D4);
constexpr ULONG kTagDraftsEid = PROP_TAG(PT_BINARY, 0x36D7);
constexpr ULONG kTagAdditionalRenEids = PROP_TAG(PT_MV_BINARY, 0x36D8);
constexpr ULONG kTagAdditionalRenEidsEx = PROP_TAG(PT_BINARY, 0x36D9);

// The eight the Inbox carries, in the order the cache reads them.
constexpr ULONG kInboxTagCount = 8;
inline LPSPropTagArray InboxTags()
{
    static SizedSPropTagArray(kInboxTagCount, tags) = {
        kInboxTagCount,
        {kTagAppointmentEid, kTagContactEid, kTagDraftsEid, kTagJournalEid, kTagNoteEid, kTagTaskEid,
         kTagAdditionalRenEids, kTagAdditionalRenEidsEx}};
    return reinterpret_cast<LPSPropTagArray>(&tags);
}

}  // namespace Korvex::Store::FolderTags
