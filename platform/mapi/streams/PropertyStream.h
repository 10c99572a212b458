// Reads and writes a whole property of a MAPI object through IStream, the way large bodies must go.
#pragma once

#include "common/HResultError.h"

#include <windows.h>
#include <mapidefs.h>

#include <span>
#include <vector>

namespace KvxMapi::Streams {

using KvxPlatform::HResultError;

class PropertyStream {
public:
    // False when the object does not have the property; other failures throw HResultError.
    static bool Read(IMAPIProp *object, ULONG tag, std::vector<BYTE> &bytes);
    // Replaces the property's value and commits the stream; throws HResultError.
    static void Write(IMAPIProp *object, ULONG tag, std::span<const BYTE> bytes);
};

}  // namespace KvxMapi::Streams
