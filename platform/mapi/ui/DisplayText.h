// The texts of a display table: as the caller gives them (UTF-16 with MAPI_UNICODE, else 8-bit
// of the ANSI code page) and as a row's structure holds them (terminated, in the same form).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace KvxMapi::Ui {

class DisplayText {
public:
    // A terminated text of the caller's (null reads as empty).
    static std::wstring FromCaller(const void *text, bool unicode);
    // The text's bytes with its terminator.
    static std::vector<BYTE> ToTable(const std::wstring &text, bool unicode);
    // The text at offset in a structure of size bytes; nothing when the offset lies outside the
    // value or the text has no terminator inside it.
    static std::optional<std::wstring> FromTable(const BYTE *structure, size_t size, size_t offset, bool unicode);
};

}  // namespace KvxMapi::Ui
