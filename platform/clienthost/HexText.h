// Entry ids as the object model shows them: upper-case hexadecimal pairs.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace KvxClient {

using Bytes = std::vector<BYTE>;

std::wstring HexFromBytes(const BYTE *data, size_t size);
inline std::wstring HexFromBytes(const Bytes &bytes) { return HexFromBytes(bytes.data(), bytes.size()); }
// Throws HResultError(E_INVALIDARG) for an empty text, an odd length or a character that is not a
// hexadecimal digit (either case).
Bytes BytesFromHex(const std::wstring &text);

}  // namespace KvxClient
