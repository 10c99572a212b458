#include "Requests/ModifyPrefsRequest.h"

#include <cwchar>

#include "KorvexTrace.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapNames.h"
#include "Rpc/UserSession.h"
#include "ScopedInterface.h"

namespace Korvex::Rpc {

namespace {

using Util::ScopedInterface;

const wchar_t kSource[] = L"src\\Korvex\\Requests\\ModifyPrefsRequest.cpp";
const wchar_t kReadReceiptsPref[] = L"korvexPrefMailRequestReadReceipts";
constexpr size_t kMaxReplyChars = 8191;

bool KXS8Session()
{
    UserSession *session = UserSession::GetInstance();
    return session && session->SetSupportKXS8();
}

// The major version the session knows: 0 without a session, -1 while unknown.
int SessionMajorVersion()
{
    UserSession *session = UserSession::GetInstance();
    return session ? session->GetMajorVersion() : 0;
}

std::wstring Cut(const wchar_t *text)
{
    std::wstring value(text);
    if (value.size() > kMaxReplyChars) {
        value.resize(kMaxReplyChars);
    }
    return value;
}

bool AllDigits(const wchar_t *text, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (text[i] < L'0' || text[i] > L'9') {
            return false;
        }
    }
    return true;
}

}  // namespace

std::wstring ModifyPrefsRequest::OutOfOfficeDate(const wchar_t *value, const TIME_ZONE_INFORMATION *zone)
{
    if (!value || wcslen(value) != 8 || !AllDigits(value, 8)) {
        return value ? value : L"";
    }
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(_wtoi(std::wstring(value, 4).c_str()));
    local.wMonth = static_cast<WORD>(_wtoi(std::wstring(value + 4, 2).c_str()));
    local.wDay = static_cast<WORD>(_wtoi(std::wstring(value + 6, 2).c_str()));
    SYSTEMTIME utc{};
    FILETIME check{};
    if (!SystemTimeToFileTime(&local, &check) ||
        !TzSpecificLocalTimeToSystemTime(const_cast<TIME_ZONE_INFORMATION *>(zone), &local, &utc)) {
        return value;
    }
    wchar_t text[32];
    swprintf(text, 32, L"%04u%02u%02u%02u%02u%02uZ", utc.wYear, utc.wMonth, utc.wDay, utc.wHour, utc.wMinute,
             utc.wSecond);
    return text;
}

bool ModifyPrefsRequest::AddPref(IXMLDOMElement *call, const wchar_t *name, const wchar_t *value)
{
    IXMLDOMElement *pref = Dom::NewTextElement(GetDocument(), L"pref", value, L"name", name);
    if (!pref) {
        return false;
    }
    return SUCCEEDED(Dom::AppendOwned(call, pref));
}

ModifyPrefsRequest::ModifyPrefsRequest(const int *replyEnabled, const wchar_t *reply, const wchar_t *fromDate,
                                       const wchar_t *untilDate, int &written, const wchar_t *,
                                       const int *externalReplyEnabled, const wchar_t *externalReply,
                                       const wchar_t *externalSendersType)
{
    written = 0;
    ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"ModifyPrefsRequest", SoapNames::kAccountNs, call.Out()))) {
        return;
    }
    bool ok = true;
    if (replyEnabled) {
        ok = ok && AddPref(call.Get(), L"korvexPrefOutOfOfficeReplyEnabled", *replyEnabled ? L"TRUE" : L"FALSE");
    }
    if (reply) {
        ok = ok && AddPref(call.Get(), L"korvexPrefOutOfOfficeReply", Cut(reply).c_str());
    }
    if (fromDate) {
        ok = ok && AddPref(call.Get(), L"korvexPrefOutOfOfficeFromDate", OutOfOfficeDate(fromDate).c_str());
    }
    if (untilDate) {
        ok = ok && AddPref(call.Get(), L"korvexPrefOutOfOfficeUntilDate", OutOfOfficeDate(untilDate).c_str());
    }
    if (ok && (externalReplyEnabled || externalReply || externalSendersType) && KXS8Session()) {
        if (externalReplyEnabled) {
            ok = ok && AddPref(call.Get(), L"korvexPrefOutOfOfficeExternalReplyEnabled",
                               *externalReplyEnabled ? L"TRUE" : L"FALSE");
        }
        if (externalReply) {
            ok = ok && AddPref(call.Get(), L"korvexPrefOutOfOfficeExternalReply", Cut(externalReply).c_str());
        }
        if (externalSendersType) {
            ok = ok && AddPref(call.Get(), L"korvexPrefExternalSendersType", externalSendersType);
        }
    }
    if (ok && SUCCEEDED(AppendToSoapBody(call.Get()))) {
        written = 1;
    }
}

ModifyPrefsRequest::ModifyPrefsRequest(const std::map<std::wstring, std::wstring> &prefs, int &written)
{
    const wchar_t *const function = L"Korvex::Rpc::ModifyPrefsRequest::ModifyPrefsRequest";
    written = 0;
    ScopedInterface<IXMLDOMElement> call;
    if (FAILED(NewCallElement(L"ModifyPrefsRequest", SoapNames::kAccountNs, call.Out()))) {
        return;
    }
    int count = 0;
    for (const auto &[name, value] : prefs) {
        if (_wcsnicmp(name.c_str(), kReadReceiptsPref, wcslen(kReadReceiptsPref)) == 0 &&
            SessionMajorVersion() <= 7) {
            KVX_RPC_WARNING(function)(L"KXS doesn't support setting of '%s'. Excluding from ModifyPrefsRequest",
                                      name.c_str());
            continue;
        }
        if (!AddPref(call.Get(), name.c_str(), value.c_str())) {
            return;
        }
        ++count;
    }
    if (count == 0) {
        KVX_RPC_COMMENT(Util::LogBits::AreaConn, Util::LogBits::General)(
            L"All prefs stripped - suppressing empty ModifyPrefsRequest");
        return;
    }
    if (SUCCEEDED(AppendToSoapBody(call.Get()))) {
        written = 1;
    }
}

ModifyPrefsRequest::ModifyPrefsRequest(const wchar_t *name, const wchar_t *const *values, int count, int &written)
{
    written = 0;
    ScopedInterface<IXMLDOMElement> call;
    if (!name || FAILED(NewCallElement(L"ModifyPrefsRequest", SoapNames::kAccountNs, call.Out()))) {
        return;
    }
    if (count <= 0 || !values) {
        if (!AddPref(call.Get(), name, L"")) {
            return;
        }
    } else {
        for (int i = 0; i < count; ++i) {
            if (!AddPref(call.Get(), name, values[i] ? values[i] : L"")) {
                return;
            }
        }
    }
    if (SUCCEEDED(AppendToSoapBody(call.Get()))) {
        written = 1;
    }
}

}  // namespace Korvex::Rpc
