// What a handler does to an existing message before it writes the server's version over it.
#pragma once

#include <windows.h>
#include <mapidefs.h>

namespace Korvex::Sync::SaxHandlers {

// Deletes every attachment and removes every recipient; the caller saves the message. The first
// failure's HRESULT (each failure is logged), else S_OK.
HRESULT ClearAttachmentsAndRecipients(IMessage *message);

}  // namespace Korvex::Sync::SaxHandlers
