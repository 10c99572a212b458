// The three bodies of a message as the client's store keeps them: plain text (PR_BODY), RTF
// (PR_RTF_COMPRESSED) and HTML (PR_HTML). Whichever the caller writes, the store derives the other
// two when the message is saved, through MAPI's RTF functions (RTFSync, WrapCompressedRTFStream):
// - plain text gives RTF that encapsulates the text and HTML that shows it;
// - HTML gives RTF that encapsulates the HTML, and the text the HTML shows;
// - RTF gives the text it shows, and the HTML it encapsulates (or HTML of that text).
//
// The best body: when a save writes several bodies, the richest of them (HTML, then RTF, then plain
// text) is the native body and the others are kept as written; a plain text written with RTF and
// PR_RTF_IN_SYNC FALSE is replaced from the RTF. Bodies the save did not write are derived from the
// native body, which PR_NATIVE_BODY_INFO records (1 plain text, 2 RTF, 3 HTML). Deleting the native
// body deletes them all; deleting another body derives it again. RTF that cannot be read leaves the
// other bodies as they were, with PR_RTF_IN_SYNC FALSE.
#pragma once

#include "store/PropBag.h"

#include <windows.h>
#include <mapidefs.h>

#include <optional>

namespace KvxPst {

class MessageBodies {
public:
    static constexpr ULONG kNativeBodyInfo = PROP_TAG(PT_LONG, 0x1016);
    static constexpr ULONG kHtml = PROP_TAG(PT_BINARY, 0x1013);
    enum Format : LONG { kNone = 0, kPlain = 1, kRtf = 2, kHtmlBody = 3 };

    // Called before the message's SaveChanges writes it; bag holds the message's properties with
    // what changed since it was read. Returns the native body to record, or nullopt when the save
    // changed no body. Throws StoreError.
    static std::optional<Format> Sync(IMessage *message, const PropBag &bag);

private:
    struct Body {
        bool present = false;
        bool written = false;
        bool deleted = false;
    };
    struct State {
        Body bodies[4];  // by Format
        Format previous = kNone;
        bool inSyncFalseWritten = false;
        std::optional<UINT> internetCodePage;
    };

    static State Read(const PropBag &bag);
    static void Derive(IMessage *message, Format native, const bool keep[4], const State &state);
    static void DeleteAll(IMessage *message);
};

}  // namespace KvxPst
