// The SHA-1 fingerprint of a certificate: 20 bytes, all zero for none.
#pragma once

#include <windows.h>

namespace Korvex::Util {

struct FINGERPRINT {
    BYTE bytes[20];
};

static_assert(sizeof(FINGERPRINT) == 20, "a fingerprint is 20 bytes");

}  // namespace Korvex::Util
