// The attributes of one "m", "chat" or "cn" element of a sync answer, as the mail and contact
// writers read them.
//   MessageAttrs attrs;
//   const ULONG metadataOnly = GetMessageAttributesInStruct(saxAttributes, &attrs);
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <string>

namespace Korvex::Sync::SaxHandlers {

struct MessageAttrs {
    MessageAttrs();

    ULONG id = 0;             // "id"; text that is no number gives 0
    LONG folderId = 0;        // "l"
    ULONG conversationId = 0; // "cid"
    std::wstring flags;       // "f": the server's flag letters
    std::wstring tags;        // "t": comma-separated tag ids
    std::wstring tagNames;    // "tn": the server's list form
    std::wstring revision;    // "ms", else "rev" when no "ms" came before it
    ULONG hasMetadata = 0;    // any "f", "t" or "tn" named, even with an empty value
    FILETIME date{};          // "md" as a local time
    FILETIME modified{};      // "md" as seconds since 1970; now when the element has none
    LONG pd = 0;              // "pd" present with a value: the full content is asked for
};

// Fills the record from the element's attributes (names without regard to case; an attribute
// with an empty name or value is passed over, except for the metadata test). The has-metadata
// flag; 0 for a null record.
ULONG GetMessageAttributesInStruct(ISAXAttributes *attributes, MessageAttrs *attrs);

}  // namespace Korvex::Sync::SaxHandlers
