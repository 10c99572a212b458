// Masks the secrets of HTTP text (headers and bodies, both ways) before it reaches the log or a
// request trace: what the logger's redactor masks, and the device id while the calling thread
// sends a sign-in. The log copy shows nine "*" per secret; a trace copy one "*" per character.
//   std::string shown = HttpSecrets::Masked(body, length, HttpSecrets::Copy::Trace, hideDeviceId);
#pragma once

#include <cstddef>
#include <string>

#include "KvxExports.h"

namespace Korvex::Rpc {

class KVXRPC_API HttpSecrets {
public:
    enum class Copy { Log, Trace };

    HttpSecrets() = delete;

    static std::wstring Masked(const wchar_t *text, size_t length, Copy copy, bool hideDeviceId);
    // UTF-8 text; bytes without a secret come back unchanged.
    static std::string Masked(const char *utf8, size_t length, Copy copy, bool hideDeviceId);
};

}  // namespace Korvex::Rpc
