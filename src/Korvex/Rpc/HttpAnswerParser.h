// Readers of what an answer's headers and error pages say, apart from the connection so that any
// text can be fed to them: the port a redirect names, the token of an auth cookie, a fault carried
// in headers, and the status of an HTML error page.
//   unsigned port = HttpAnswerParser::RedirectPort(L"https://mail.example.test:8443/", L"mail.example.test", why);
#pragma once

#include <string>

#include "KvxExports.h"

namespace Korvex::Rpc {

class KVXRPC_API HttpAnswerParser {
public:
    enum class Redirect { Port, NoServerName, NoPort, InvalidPort };

    HttpAnswerParser() = delete;

    // The port of a Location that names the server itself ("http://server:8443/..."), 1 to 65535;
    // 0 with the reason otherwise (another host, no ":" after the name, no valid number).
    static unsigned RedirectPort(const wchar_t *location, const wchar_t *server, Redirect &why);
    // The token of one Set-Cookie value "KX_AUTH_TOKEN=<token>[; attributes]"; false for any
    // other cookie and for an empty token.
    static bool AuthTokenFromSetCookie(const wchar_t *setCookie, std::wstring &token);
    // The fault that the values of X-Korvex-Fault-Code, X-Korvex-Fault-Message and DoSFilter give
    // (null for an absent header): "DoSFilter" and its value when that says "unavailable" (in any
    // case), else the code and the message when both are there.
    static bool FaultFromHeaders(const wchar_t *code, const wchar_t *message, const wchar_t *dosFilter,
                                 std::wstring &faultCode, std::wstring &faultMessage);
    // For a body beginning "<html>", the text between "<title>Error " and "</title>" and its leading
    // number; -1 (title untouched) when the body is no such page.
    static int ParseHtmlError(const char *body, std::string &title);
    // The parts of an upload answer "<status>,'<request id>','<upload id>'": true with the upload
    // id (the text between the quotes after the second comma, colons included) only when the
    // request id between the first two commas is ours and the id is quoted and not empty. The
    // status and request id parts are set whenever the commas are there.
    static bool UploadId(const char *answer, const char *requestId, std::string &uploadId, std::string &statusPart,
                         std::string &requestIdPart);
};

}  // namespace Korvex::Rpc
