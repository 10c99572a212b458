// The client's user agent: a version text built once per process (product version, Windows
// version and service pack, the user's language and country, the process id) and, per request,
// the calling thread's id and the request number. HTTP requests carry it with the product prefix;
// the SOAP header's userAgent element carries it without.
//   "Korvex-KVX/1.0.0.0 (10.0.19045  en-US) P1A2C T2F0 R7"
#pragma once

#include <string>

#include "KvxExports.h"

namespace Korvex::Rpc {

class KVXRPC_API UserAgent {
public:
    UserAgent() = delete;

    // "1.0.0.0 (major.minor.build SP1 en-US) P<process id>", built on first use.
    static const std::wstring &VersionText();
    // "Korvex-KXB/" in the BES edition, else "Korvex-KVX/".
    static const wchar_t *Prefix(bool bes);
    // The text for one request on the calling thread: prefix (when asked), the version text,
    // " T<thread id>" and, for a request number above 0, " R<number>".
    static std::wstring ForRequest(long requestNumber, bool withPrefix);
    // Every "Service Pack " of the system's text becomes "SP".
    static std::wstring ShortServicePack(const std::wstring &servicePack);
};

}  // namespace Korvex::Rpc
