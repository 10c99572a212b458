// What the client prints: UTF-8 lines on standard output, errors on standard error, and the
// texts and times of MAPI values as the listings show them.
#pragma once

#include <windows.h>
#include <mapidefs.h>

#include <string>
#include <vector>

namespace KvxClient {

void Print(const std::wstring &line);
void PrintError(const std::wstring &line);
// Text on standard error with no line end (a prompt).
void Prompt(const std::wstring &text);

std::string Utf8(const std::wstring &text);
std::wstring Wide(const std::string &utf8);

// "2024-01-08 09:00" in UTC; "-" for a zero time.
std::wstring TimeText(const FILETIME &time);
// Upper-case hex of the bytes, and back (empty for text that is not an even run of hex digits).
std::wstring Hex(const BYTE *bytes, ULONG count);
std::vector<BYTE> FromHex(const std::wstring &text);
// One value as a line shows it: texts quoted, binaries as hex, times as TimeText.
std::wstring ValueText(const SPropValue &value);
// A text cut to width characters (with "..." when it was longer) with line breaks as spaces.
std::wstring OneLine(const std::wstring &text, size_t width);

}  // namespace KvxClient
