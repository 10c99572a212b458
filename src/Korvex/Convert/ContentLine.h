// Text helpers of the content lines that vCard and iCalendar share. All text is 8-bit (UTF-8 by
// the callers' convention); nothing here converts between character sets.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "KvxExports.h"

namespace IcalVcard {

// The longest physical line, in bytes; a continuation line counts its leading space.
constexpr std::size_t kMaxLineBytes = 75;

// One content line as physical lines: the first 75 bytes, then pieces of 74 bytes, each behind
// "\r\n " (no line end after the last). A split may fall inside a UTF-8 character. A run of line
// breaks inside the line is written as one such fold (none at the end), so the result is always
// one content line.
KVXRPC_API std::string FoldLine(std::string_view line);
// A backslash before each backslash, semicolon and comma; a line feed becomes "\n" and a carriage
// return is dropped.
KVXRPC_API std::string EscapeText(std::string_view text);
// A backslash before each backslash, semicolon and comma; line breaks stay.
KVXRPC_API std::string EscapeTextKeepLines(std::string_view text);
// Whether any byte is 0x80 or above.
KVXRPC_API bool HasNonAscii(std::string_view text);

}  // namespace IcalVcard
