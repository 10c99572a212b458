// CopyTo and CopyProps between MAPI objects, through their interfaces (so the destination may be
// any IMAPIProp): properties (large ones through streams), recipients, attachments and embedded
// messages.
#pragma once

#include "common/ComObject.h"
#include "common/ComPtr.h"

#include "core/Allocators.h"

#include <mapidefs.h>

#include <vector>

namespace KvxPst {

using KvxPlatform::ComPtr;

class PropCopy {
public:
    struct Parts {
        bool recipients = false;
        bool attachments = false;
        bool embedded = false;
        // A folder's messages, associated messages and sub-folders.
        bool contents = false;
        bool associated = false;
        bool hierarchy = false;
    };

    // The destination asked for lpInterface (IMAPIProp when null).
    static HRESULT Destination(LPCIID lpInterface, void *dest, ComPtr<IMAPIProp> &out);
    static bool Excluded(ULONG tag, const SPropTagArray *exclude);
    // Identity and computed values, which a copy gets from its own store.
    static bool NotCopied(ULONG tag);

    // MAPI_NOREPLACE keeps the destination's values, MAPI_MOVE deletes the source's afterwards.
    static HRESULT Properties(IMAPIProp *source, const std::vector<ULONG> &tags, IMAPIProp *dest, ULONG flags,
                              const KvxMapi::Allocators &alloc, LPSPropProblemArray *problems);
    static HRESULT Recipients(IMessage *source, IMessage *dest);
    static HRESULT Attachments(IMessage *source, IMessage *dest);
    static HRESULT Embedded(IAttach *source, IAttach *dest);
    static HRESULT Stream(IMAPIProp *source, IMAPIProp *dest, ULONG tag);
};

}  // namespace KvxPst
