// Brings a message's RTF body (PR_RTF_COMPRESSED) and plain body (PR_BODY_W) in step, as RTFSync
// does. Two texts are in step when their significant characters (RtfSyncInfo) are the same.
// - RTF changed: the plain body becomes the RTF's text.
// - Body changed: the RTF becomes a plain RTF document of the body (the old RTF's formatting is
//   not kept).
// - Both: the RTF goes first, so a body already taken from the RTF leaves nothing to do after.
// Whatever is written also sets PR_RTF_SYNC_BODY_CRC, _COUNT, _TAG, PR_RTF_SYNC_PREFIX_COUNT,
// PR_RTF_SYNC_TRAILING_COUNT from the new body text and PR_RTF_IN_SYNC to TRUE. Nothing is saved.
#pragma once

#include "common/HResultError.h"

#include <windows.h>
#include <mapidefs.h>

#include <optional>
#include <string>

namespace KvxMapi::Streams {

using KvxPlatform::HResultError;

class RtfSynchronizer {
public:
    static bool KnownFlags(ULONG flags);

    explicit RtfSynchronizer(IMessage *message) : m_message(message) {}

    // True when the message was changed. Throws HResultError: MAPI_E_UNKNOWN_FLAGS,
    // MAPI_E_CORRUPT_DATA (only the RTF is to be followed and it is not readable) or the message's
    // own failures.
    bool Sync(ULONG flags);

private:
    struct Rtf {
        bool present = false;
        bool readable = false;
        std::wstring text;
    };

    Rtf ReadRtf() const;
    std::optional<std::wstring> ReadBody() const;
    bool BodyFromRtf(bool corruptIsFatal);
    bool RtfFromBody();
    void WriteSyncProperties(const std::wstring &body);

    IMessage *m_message;
};

}  // namespace KvxMapi::Streams
