#include "Rpc/HttpAnswerParser.h"

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace Korvex::Rpc {

namespace {

bool SameNoCase(const wchar_t *a, size_t aLength, const wchar_t *b)
{
    const size_t bLength = wcslen(b);
    return aLength == bLength && aLength > 0 &&
           CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) == CSTR_EQUAL;
}

bool EndsAuthority(wchar_t c)
{
    return c == L'\0' || c == L'/' || c == L'?' || c == L'#';
}

}  // namespace

unsigned HttpAnswerParser::RedirectPort(const wchar_t *location, const wchar_t *server, Redirect &why)
{
    why = Redirect::NoServerName;
    if (!location || !server) {
        return 0;
    }
    const wchar_t *host = wcsstr(location, L"://");
    host = host ? host + 3 : location;
    const wchar_t *end = host;
    while (!EndsAuthority(*end) && *end != L':' && *end != L'@') {
        ++end;
    }
    if (*end == L'@') {
        host = end + 1;
        for (end = host; !EndsAuthority(*end) && *end != L':'; ++end) {
        }
    }
    if (!SameNoCase(host, static_cast<size_t>(end - host), server)) {
        return 0;
    }
    why = Redirect::NoPort;
    if (*end != L':') {
        return 0;
    }
    why = Redirect::InvalidPort;
    unsigned port = 0;
    const wchar_t *digit = end + 1;
    for (; iswdigit(*digit) && digit - end <= 5; ++digit) {
        port = port * 10 + static_cast<unsigned>(*digit - L'0');
    }
    if (digit == end + 1 || !EndsAuthority(*digit) || port == 0 || port > 65535) {
        return 0;
    }
    why = Redirect::Port;
    return port;
}

bool HttpAnswerParser::AuthTokenFromSetCookie(const wchar_t *setCookie, std::wstring &token)
{
    static const wchar_t kName[] = L"KX_AUTH_TOKEN=";
    const size_t nameLength = wcslen(kName);
    if (!setCookie || wcsncmp(setCookie, kName, nameLength) != 0) {
        return false;
    }
    const wchar_t *value = setCookie + nameLength;
    const size_t length = wcscspn(value, L";");
    if (length == 0) {
        return false;
    }
    token.assign(value, length);
    return true;
}

bool HttpAnswerParser::FaultFromHeaders(const wchar_t *code, const wchar_t *message, const wchar_t *dosFilter,
                                        std::wstring &faultCode, std::wstring &faultMessage)
{
    if (dosFilter && CompareStringOrdinal(dosFilter, -1, L"unavailable", -1, TRUE) == CSTR_EQUAL) {
        faultCode = L"DoSFilter";
        faultMessage = dosFilter;
        return true;
    }
    if (code && message) {
        faultCode = code;
        faultMessage = message;
        return true;
    }
    return false;
}

int HttpAnswerParser::ParseHtmlError(const char *body, std::string &title)
{
    static const char kStart[] = "<title>Error ";
    if (!body || strncmp(body, "<html>", 6) != 0) {
        return -1;
    }
    const char *start = strstr(body, kStart);
    if (!start) {
        return -1;
    }
    start += sizeof(kStart) - 1;
    const char *end = strstr(start, "</title>");
    if (!end) {
        return -1;
    }
    title.assign(start, static_cast<size_t>(end - start));
    // The leading number as atoi reads it, without its overflow.
    const long status = strtol(title.c_str(), nullptr, 10);
    return status > INT_MAX ? INT_MAX : status < INT_MIN ? INT_MIN : static_cast<int>(status);
}

bool HttpAnswerParser::UploadId(const char *answer, const char *requestId, std::string &uploadId,
                                std::string &statusPart, std::string &requestIdPart)
{
    uploadId.clear();
    statusPart.clear();
    requestIdPart.clear();
    if (!answer || !requestId) {
        return false;
    }
    const char *first = strchr(answer, ',');
    const char *second = first ? strchr(first + 1, ',') : nullptr;
    if (!second) {
        return false;
    }
    statusPart.assign(answer, static_cast<size_t>(first - answer));
    requestIdPart.assign(first + 1, static_cast<size_t>(second - first - 1));
    if (requestIdPart != "'" + std::string(requestId) + "'") {
        return false;
    }
    if (second[1] != '\'') {
        return false;
    }
    const char *start = second + 2;
    const char *end = strchr(start, '\'');
    if (!end || end == start) {
        return false;
    }
    uploadId.assign(start, static_cast<size_t>(end - start));
    return true;
}

}  // namespace Korvex::Rpc
