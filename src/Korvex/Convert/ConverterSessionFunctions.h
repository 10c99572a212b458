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

// A local message as MIME for the upload: a temporary file stream at its start holding the text
// and its size, with the Bcc field, meeting requests and the conversation topic repaired.
// Appointments and tasks are converted from a copy without their exception attachments.
KVXRPC_API HRESULT ConvertMessageToMime(IMessage *message, IAddrBook *addrBook, IStream **stream, ULONG &size,
                                        const wchar_t *profileName);
// Adds the message's Bcc recipients as a Bcc field after To (else Cc, else From) when the text
// has none.
KVXRPC_API void WorkaroundBCC(IMessage *message, IStream *stream);
// Adds a Thread-Topic field after Subject: the conversation topic, else the subject's text; the
// size grows by the field's length.
KVXRPC_API HRESULT SetThreadTopic(IMessage *message, IStream *stream, ULONG &size);
// Gives MIME text without a Message-ID field that id (printable ASCII) as its first field; the size
// grows by the field's length and the stream is left at its start. 1 when the text has one.
KVXRPC_API HRESULT AddMessageId(IStream *stream, ULONG &size, const wchar_t *messageId);
// Re-encodes the quoted-printable PDF attachments of a draft's MIME in base64 and rewrites the
// stream; 1 when nothing was to be done.
KVXRPC_API HRESULT FixMimeForSpecialAttachments(IMessage *message, IStream **stream, ULONG &size);
// Replaces colons in the display names of the recipients when a recipient field holds an encoded
// word, resolves them again and saves; 1 when the table was rewritten.
KVXRPC_API int WorkAroundRecepientForSpecialChars(IMessage *&message, IStream *stream);
// Meeting requests and responses as multipart/alternative (plain, HTML, calendar) with their
// attendees resolved; 0 when the message is no meeting message or too large.
KVXRPC_API HRESULT MtgRequestFix(IMessage *message, IStream *stream, ULONG &size, const wchar_t *senderAddress,
                                 const wchar_t *sentRepresentingAddress);

// Inside this library: a stream on a zero-filled global-memory copy of the bytes (E_OUTOFMEMORY
// when the block cannot be had), and the message the session is to write into: Outlook's delegate
// wrapper around it, or the message itself (logged when wrapping failed).
HRESULT StreamOnMimeCopy(const char *mime, ULONG length, IStream **stream, const wchar_t *function);
void WrapForSession(IMessage *message, IMessage **target, const wchar_t *function);

}  // namespace Korvex::Mail
