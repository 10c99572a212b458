// Readable texts of MAPI data for log lines: property tags and types by name, property values,
// named properties, interface ids, entry ids and the flag words of MAPI calls.
//   TraceVarArgs(...)(L"QueryInterface(%s) entry %hs", IIDString(riid), EntryIdPrintable(cb, lpEntryID));
// Three kinds of result, fixed per function:
// - a constant text;
// - a buffer of the calling thread, overwritten by that thread's next call of the same function
//   (EntryIdPrintable has two, used in turn, so two ids fit in one statement): use it at once;
// - a new array that the caller frees with delete[].
// Values of secret properties (the protected password, the trusted-device token, ids marked with
// MarkSecretPropId) always print as "*****".
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>

#include "KvxExports.h"

// Constant, or a buffer of the calling thread.
KVXTOOLS_API const wchar_t *IIDString(const GUID &iid);
KVXTOOLS_API const wchar_t *IIDString(const GUID *iid);  // "null" for a null pointer
// "<NULL>", "<EMPTY>", or two upper-case hexadecimal digits for each of the first 2,045 bytes.
KVXTOOLS_API const char *EntryIdPrintable(ULONG size, const ENTRYID *entryId);

// The names of the service-entry contexts, indexed by the context (1 to 7; 0 is empty).
extern KVXTOOLS_API const wchar_t *const KMServiceEntryContext[8];

// Flag names joined by "|"; a buffer of the calling thread.
KVXTOOLS_API const wchar_t *TransportLogonFlags(ULONG flags);
KVXTOOLS_API const wchar_t *KMServiceEntryFlags(ULONG flags);
KVXTOOLS_API const wchar_t *TransportNotifyFlags(ULONG flags);
KVXTOOLS_API const wchar_t *TentFlags(BYTE flags);
// The node type of an id-map node; the empty text for an unknown type.
KVXTOOLS_API const wchar_t *NidType(BYTE type);

// New arrays of 512 characters: each set flag's name followed by a space.
KVXTOOLS_API wchar_t *SaveChangesFlagToString(ULONG flags);
KVXTOOLS_API wchar_t *FlushQueuesFlagsText(ULONG flags);

// New arrays.
KVXTOOLS_API wchar_t *PropTypeText(ULONG tag);   // "PT_LONG", "PT_MV_UNICODE"
KVXTOOLS_API wchar_t *PropIdText(ULONG tag);     // "PR_SUBJECT", "UNKNOWN (7000)", "Named (8123)"; at most 50 characters
KVXTOOLS_API wchar_t *PropTagText(ULONG tag);    // "Id(PR_SUBJECT) Type(PT_UNICODE)"
KVXTOOLS_API wchar_t *PropValueText(const SPropValue *value);
// "cb:0;", or the count, ";" and two hexadecimal digits per byte up to the limit, "..." beyond it.
KVXTOOLS_API wchar_t *BinaryText(ULONG size, const BYTE *bytes, ULONG limit);
KVXTOOLS_API wchar_t *StoreSupportMaskText(ULONG mask);
KVXTOOLS_API wchar_t *StatusCodeText(ULONG status);
KVXTOOLS_API wchar_t *CreateFolderFlagsText(ULONG flags);
KVXTOOLS_API wchar_t *FuzzyLevelText(ULONG level);
KVXTOOLS_API wchar_t *RelopText(ULONG relop);
KVXTOOLS_API wchar_t *BitmaskRelopText(ULONG relop);

// The name of a named property by its numeric name; the message class decides for the numbers
// that the system's set and Outlook's sets share. Constant.
KVXTOOLS_API const wchar_t *NamedPropName(long number, const wchar_t *messageClass);

// The columns of one property row: name, property id ("0x0037"), numeric name ("0x8003"), type
// and value (at most 254 characters).
KVXTOOLS_API void GetMPropValue(const SPropValue *value, long number, const wchar_t *messageClass, std::wstring &name,
                                std::wstring &propId, std::wstring &namedNumber, std::wstring &type,
                                std::wstring &valueText);

// Appends "|" (after the first name) and the name when the bit is set in the flags.
KVXTOOLS_API void AppendFlagName(std::wstring &text, int &count, ULONG flags, ULONG bit, const wchar_t *name);

namespace Korvex::Util {

// The value of a property with this id never reaches a log. For the ids a store assigns to
// secret named properties; the protected password and the trusted-device token are always secret.
KVXTOOLS_API void MarkSecretPropId(ULONG propId);
KVXTOOLS_API bool IsSecretPropId(ULONG propId);

}  // namespace Korvex::Util
