// A search folder's restriction as the store file keeps it: a restriction tree written as bytes and
// read back into one MAPI buffer. What is read comes from a file, so every count, length and type is
// checked; a damaged block is MAPI_E_CORRUPT_DATA, never a crash.
#pragma once

#include "core/Allocators.h"

#include <windows.h>
#include <mapidefs.h>

#include <span>
#include <vector>

namespace KvxPst {

class RestrictionCodec {
public:
    static constexpr int kMaxDepth = 64;

    // The restriction must be valid (KvxValidateRestriction); values the store cannot keep are
    // MAPI_E_TOO_COMPLEX.
    static std::vector<BYTE> Encode(const SRestriction &res);
    // One MAPI buffer of alloc (the caller frees it). Text comes back wide when unicode is set, else
    // in the 8-bit code page, the property tags changed to match.
    static LPSRestriction Decode(std::span<const unsigned char> bytes, bool unicode, const KvxMapi::Allocators &alloc);
};

}  // namespace KvxPst
