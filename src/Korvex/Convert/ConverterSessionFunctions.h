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

// Inside this library: a stream on a zero-filled global-memory copy of the bytes (E_OUTOFMEMORY
// when the block cannot be had), and the message the session is to write into: Outlook's delegate
// wrapper around it, or the message itself (logged when wrapping failed).
HRESULT StreamOnMimeCopy(const char *mime, ULONG length, IStream **stream, const wchar_t *function);
void WrapForSession(IMessage *message, IMessage **target, const wchar_t *function);

}  // namespace Korvex::Mail
