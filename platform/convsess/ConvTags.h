// Property tags the converter writes that the SDK headers of the toolchain lack.
#pragma once

#include <windows.h>
#include <mapidefs.h>
#include <mapitags.h>

namespace KvxConvSess {

constexpr ULONG kTagHtml = PROP_TAG(PT_BINARY, 0x1013);
constexpr ULONG kTagInternetMessageId = PROP_TAG(PT_UNICODE, 0x1035);
constexpr ULONG kTagInternetReferences = PROP_TAG(PT_UNICODE, 0x1039);
constexpr ULONG kTagInReplyToId = PROP_TAG(PT_UNICODE, 0x1042);
constexpr ULONG kTagSmtpAddress = PROP_TAG(PT_UNICODE, 0x39FE);
constexpr ULONG kTagInternetCodePage = PROP_TAG(PT_LONG, 0x3FDE);
constexpr ULONG kTagAttachContentId = PROP_TAG(PT_UNICODE, 0x3712);
constexpr ULONG kTagAttachContentLocation = PROP_TAG(PT_UNICODE, 0x3713);
constexpr ULONG kTagAttachFlags = PROP_TAG(PT_LONG, 0x3714);
constexpr ULONG kTagAttachDisposition = PROP_TAG(PT_UNICODE, 0x3716);
constexpr ULONG kTagAttachmentHidden = PROP_TAG(PT_BOOLEAN, 0x7FFE);

// PR_ATTACH_FLAGS: the attachment is referenced from the HTML body.
constexpr LONG kAttachMhtmlRef = 4;

}  // namespace KvxConvSess
