// What the sync handlers need of the synchroniser when an item from the server cannot be written
// into the local store: a local failure report with the item's MIME text attached.
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace Korvex::Sync::SaxHandlers {

class ILocalFailureMessageComposer {
public:
    virtual HRESULT ComposeLocalFailureMessageWithAttachment(const wchar_t *description, const char *mimeText,
                                                             IMsgStore *store) = 0;
    virtual ~ILocalFailureMessageComposer() = default;
};

}  // namespace Korvex::Sync::SaxHandlers
