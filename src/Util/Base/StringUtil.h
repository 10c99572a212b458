// Text and byte helpers every module uses. A text or byte array returned here is a new array that
// the caller owns and frees with FreeConvertedString or SafeDelete.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstddef>
#include <string>
#include <vector>

#include "KvxExports.h"

namespace Korvex::Util {

// The text converted with the code page; an empty text when it cannot be converted.
KVXTOOLS_API wchar_t *AnsiiToUnicode(const char *text, UINT codePage);
KVXTOOLS_API char *UnicodeToAnsii(const wchar_t *text, UINT codePage);
KVXTOOLS_API void FreeConvertedString(char *text);
KVXTOOLS_API void FreeConvertedString(wchar_t *text);
KVXTOOLS_API void SafeDelete(char *text);
KVXTOOLS_API void SafeDelete(wchar_t *text);
KVXTOOLS_API void SafeDelete(unsigned char *bytes);

// A new copy, or null for a null source.
KVXTOOLS_API void CopyString(wchar_t *&target, const wchar_t *source);
KVXTOOLS_API void CopyString(char *&target, const char *source);
// At most maxChars characters, always terminated.
KVXTOOLS_API void CopyString(wchar_t *&target, const wchar_t *source, int maxChars);

KVXTOOLS_API void SafeRelease(IUnknown *object);

// Two lower-case hexadecimal digits per byte.
KVXTOOLS_API void HexEncode(const BYTE *bytes, ULONG length, wchar_t *&text);
// The inverse of HexEncode (either case; a last odd character is ignored). A text holding anything
// but hexadecimal digits fails: false, length 0 and a null array.
KVXTOOLS_API bool HexDecode(const wchar_t *text, ULONG &length, BYTE *&bytes);

// The text with every character that a file name cannot hold (and everything outside 32-127)
// replaced by "_"; the length stays.
KVXTOOLS_API void EscapeEmailAddress(const std::wstring &address, std::wstring &escaped);

// Splits the server's comma-separated tag names ("\," is a comma inside a name, which becomes "|").
// The separators in the text are overwritten with null characters.
KVXTOOLS_API void TagNameStrToTagNameList(wchar_t *text, std::vector<std::wstring> &names);
KVXTOOLS_API std::wstring UnescapeAndSubstitute(const std::wstring &text);

// "500ms", "1.5s", "1m 1.5s", "1d 1h 1m 1.001s".
KVXTOOLS_API std::wstring FormatElapsedTime(DWORD milliseconds);
// "1023B", "1.5KB", "1.177MB": at most three decimals, truncated.
KVXTOOLS_API std::wstring FormatByteCountStr(DWORD bytes);

// The entry ID of a store that MAPI opened through the system's store provider.
KVXTOOLS_API bool IsKorvexStoreEntryId(ULONG size, const BYTE *entryId);

}  // namespace Korvex::Util

// The first occurrence of the needle's bytes in the haystack; the haystack for an empty needle,
// null when absent.
KVXTOOLS_API const char *memmem(const char *haystack, size_t haystackLength, const char *needle,
                                size_t needleLength);
