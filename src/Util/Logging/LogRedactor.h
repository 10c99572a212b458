// Keeps credentials out of the log: every message is passed through here before it is written,
// whatever the calling thread asked for. Masked are the contents of the password, old password,
// two-factor code, trusted token and auth token elements, the values of the auth-token cookies
// and URL parameter, the credentials of Authorization and Proxy-Authorization headers, and the
// guest password attribute "pw" of a share grant.
#pragma once

#include <cstddef>
#include <string>

#include "KvxExports.h"

namespace Korvex::Util {

class KVXTOOLS_API LogRedactor {
public:
    // What stands in place of a secret.
    static const wchar_t *Mask() { return L"*********"; }

    // What a caller may add: further element names whose text is a secret, and one "*" per
    // masked character instead of Mask() (copies whose layout must stay).
    struct Options {
        const wchar_t *const *extraElements = nullptr;
        size_t extraCount = 0;
        bool keepLength = false;
    };

    // True, with the masked copy in out, when the text holds a secret; false (out untouched)
    // otherwise. Allocates only when something is masked.
    static bool Redact(const wchar_t *text, size_t length, std::wstring &out);
    static bool Redact(const wchar_t *text, size_t length, std::wstring &out, const Options &options);
};

}  // namespace Korvex::Util
