// Outlook's MIME converter session, created in process, and the MIME-into-message call the
// calendar converters use.
//   int failed = 0, unused = 0; std::wstring why;
//   HRESULT hr = ConvertMimeToMessage(message, book, text, length, nullptr, failed, unused, why);
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapix.h>

#include <string>

#include "KvxExports.h"

struct IConverterSession;

namespace Korvex::Mail {

// The creation's HRESULT; *session holds one reference on success.
KVXRPC_API HRESULT CreateConverterSession(IConverterSession **session);

// Writes the MIME text (or, when a stream is given, the stream from its current position) into
// the message; nothing is saved. A partial conversion succeeds with the failure flag set; every
// failure sets it and gives its text.
KVXRPC_API HRESULT ConvertMimeToMessage(IMessage *message, IAddrBook *addrBook, const char *mime, ULONG length,
                                        IStream *stream, int &failed, int &unused, std::wstring &failure);

}  // namespace Korvex::Mail
