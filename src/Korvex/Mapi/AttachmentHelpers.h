// Embedded-message attachments that the server must not see as attachments: the exception
// occurrences of a recurring series, kept as hidden embedded messages of the master, found by
// number and removed from a copy of the series before it is sent; and contacts forwarded in a
// mail, which go to the server as vCard files.
//   std::vector<ULONG> numbers;
//   FindEmbeddedMsgAttachments(master, numbers);
//   RemoveExceptionAttachments(copyOfMaster);  // deletes them and saves once
//   ReplaceContactAttachments(copyOfMail, profileName);
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapiguid.h>
#include <mapitags.h>

#include <string>
#include <vector>

#include "KvxExports.h"

// Attachment and item tags that the SDK headers at hand lack.
#ifndef PR_EXCEPTION_STARTTIME
#define PR_EXCEPTION_STARTTIME PROP_TAG(PT_SYSTIME, 0x7FFB)
#endif
#ifndef PR_EXCEPTION_ENDTIME
#define PR_EXCEPTION_ENDTIME PROP_TAG(PT_SYSTIME, 0x7FFC)
#endif
#ifndef PR_ATTACHMENT_FLAGS
#define PR_ATTACHMENT_FLAGS PROP_TAG(PT_LONG, 0x7FFD)
#endif
#ifndef PR_ATTACHMENT_HIDDEN
#define PR_ATTACHMENT_HIDDEN PROP_TAG(PT_BOOLEAN, 0x7FFE)
#endif
#ifndef PR_ATTACHMENT_CONTACTPHOTO
#define PR_ATTACHMENT_CONTACTPHOTO PROP_TAG(PT_BOOLEAN, 0x7FFF)
#endif
#ifndef PR_ICON_INDEX
#define PR_ICON_INDEX PROP_TAG(PT_LONG, 0x1080)
#endif

namespace Korvex::Mapi {

// The class of the embedded message of an exception occurrence.
KVXRPC_API extern const wchar_t kExceptionMessageClass[];

// Appends the numbers of the message's embedded-message attachments, in table order.
KVXRPC_API HRESULT FindEmbeddedMsgAttachments(IMessage *message, std::vector<ULONG> &numbers);
// The given attachments whose embedded message has the exception class (case ignored): S_OK when
// every one could be examined, MAPI_W_ERRORS_RETURNED when some could, E_FAIL when none could.
KVXRPC_API HRESULT FindExceptionAttachments(IMessage *message, const std::vector<ULONG> &numbers,
                                            std::vector<ULONG> &exceptions);
// Deletes the exception attachments and saves the message when there was one.
KVXRPC_API HRESULT RemoveExceptionAttachments(IMessage *message);

// Turns every contact attached to the message, also inside attached messages, into a ".vcf" file
// attachment of type "text/x-vcard", moves the contact's own attachments (not its picture) to the
// message and saves it. The text is handed on to the nested calls.
KVXRPC_API HRESULT ReplaceContactAttachments(IMessage *message, const wchar_t *text);
// The vCard of the contact in place of the attachment's embedded message; the attachment is
// changed only once the vCard is made.
HRESULT ReplaceSingleContactAttachment(IAttach *attach, IMessage *contact);
// Copies the source's attachments, contact pictures excepted, to the destination.
HRESULT CopyAttachments(IMessage *destination, IMessage *source);

// The class of the attachment's embedded message (the attachment opened with attachFlags, the
// message with MAPI_MODIFY); the first failing step's result.
HRESULT ReadEmbeddedClass(IMessage *message, ULONG number, ULONG attachFlags, std::wstring &messageClass);
bool IsExceptionClass(const std::wstring &messageClass, bool exact);

// The attachment-table restriction of Outlook's exception attachments: PR_ATTACHMENT_FLAGS with
// bit 0x2, hidden, and an embedded message.
class ExceptionAttachmentFilter {
public:
    ExceptionAttachmentFilter();
    ExceptionAttachmentFilter(const ExceptionAttachmentFilter &) = delete;
    ExceptionAttachmentFilter &operator=(const ExceptionAttachmentFilter &) = delete;
    SRestriction *Get() { return &m_all; }

private:
    SPropValue m_hidden{};
    SPropValue m_method{};
    SRestriction m_terms[3] = {};
    SRestriction m_all{};
};

}  // namespace Korvex::Mapi
