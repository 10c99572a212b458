// UserSession: the account information the server reports after sign-in, the capabilities its
// version gives, the look-ups of other accounts with their cache, and the BES mail ports.
#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <comdef.h>

#include <exception>

#include "Errors/C_Exception.h"
#include "KorvexTrace.h"
#include "Mapi/ClientSwitches.h"
#include "Requests/GetAccountInfoRequest.h"
#include "Requests/GetInfoRequest.h"
#include "Requests/GetServerRequest.h"
#include "Rpc/AccountServiceException.h"
#include "Rpc/AdminConnection.h"
#include "Rpc/Connection.h"
#include "Rpc/Dom.h"
#include "Rpc/SoapFaultResponse.h"
#include "Rpc/UserSession.h"
#include "Rpc/UserSessionParts.h"
#include "ScopedInterface.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Rpc {

namespace {

using Util::LogBits::AreaConn;
using Util::LogBits::General;

// Server replies become session state here: GetInfo and GetAccountInfo send their requests through
// SendAccountCall, whose reply Update reads with XPath queries, and a version in the reply sets
// the capability flags and zip settings through CheckServerVersion. Getters fetch missing values
// by the same calls, which do nothing until there is a token. Look-ups of other accounts return a
// UserInfo instead and keep a cache under a lock of its own. MailPort builds on such a look-up to
// find the ports for the user connection.
const wchar_t kSource[] = L"src\\Korvex\\Rpc\\UserSessionInfo.cpp";

#define KVX_INFO_COMMENT KVX_RPC_COMMENT(AreaConn, General)

// With a pause of one second after a network error there are at most nine pauses, so the pauses of
// one look-up add up to nine seconds at most.
constexpr int kBESAccountInfoAttempts = 10;

const wchar_t kServerSelectionNamespaces[] =
    L"xmlns:mail='urn:korvexMail' xmlns:admin='urn:korvexAdmin' xmlns:l='urn:korvex' "
    L"xmlns:account='urn:korvexAccount' xmlns:soap='http://www.w3.org/2003/05/soap-envelope'";

// An ordinal comparison ignores the user's locale, so TRUE and true match under any language
// setting, including those with their own rules for the letter i.
bool EqualsNoCase(const Mapi::MapiWString &text, const wchar_t *word)
{
    return CompareStringOrdinal(text.c_str(), -1, word, -1, TRUE) == CSTR_EQUAL;
}

// A whole decimal number (sign and blanks around allowed); false for anything else.
bool ParseWhole(const wchar_t *text, long long &value)
{
    if (!text) {
        return false;
    }
    wchar_t *end = nullptr;
    // wcstoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look too large.
    errno = 0;
    const long long parsed = wcstoll(text, &end, 10);
    // An end pointer that has not moved means there were no digits, as in an empty or blank text;
    // the 0 returned for it must not pass as a value.
    if (end == text || errno == ERANGE) {
        return false;
    }
    while (*end == L' ' || *end == L'\t') {
        ++end;
    }
    // Anything left after the blanks rejects the whole text: "12 " gives 12, while "12a" and "12
    // 3" give false.
    if (*end) {
        return false;
    }
    // Written on success only, so a caller keeps its earlier value when the text is refused.
    value = parsed;
    return true;
}

// The leading number of [begin, end) as _wtoi reads it, without reading past end.
int LeadingNumber(const wchar_t *begin, const wchar_t *end)
{
    while (begin < end && iswspace(*begin)) {
        ++begin;
    }
    bool negative = false;
    if (begin < end && (*begin == L'-' || *begin == L'+')) {
        negative = *begin == L'-';
        ++begin;
    }
    long long value = 0;
    while (begin < end && *begin >= L'0' && *begin <= L'9') {
        // Digits are added only while the value is below the int limit, so one step past it is the
        // most that can happen and long long holds it. For "12345678901" the tenth digit gives
        // 1234567890, the eleventh 12345678901, and the result is cut to 2147483647.
        if (value < 0x7FFFFFFF) {
            value = value * 10 + (*begin - L'0');
        }
        ++begin;
    }
    if (value > 0x7FFFFFFF) {
        value = 0x7FFFFFFF;
    }
    return static_cast<int>(negative ? -value : value);
}

// The look-up, the insert and the erase must all use this key. It lowers ASCII letters only, so
// "User@Host" and "user@host" share an entry, while names that differ in the case of other letters
// do not.
std::wstring CacheKey(const wchar_t *name)
{
    std::wstring key(name);
    for (wchar_t &c : key) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return key;
}

// RRF_RT_REG_DWORD makes a value of another registry type fail the call, so it is treated as if it
// were not there.
bool ReadDword(const wchar_t *name, DWORD &value)
{
    DWORD size = sizeof(value);
    return RegGetValueW(HKEY_CURRENT_USER, L"Software\\Korvex", name, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
           ERROR_SUCCESS;
}

}  // namespace

// ---- Version and capabilities.

void UserSession::GetServerVersion(const wchar_t *text, int &major, int &minor, int &maintenance)
{
    // All three are zeroed first, so parts the text lacks read as 0: "9" gives 9, 0, 0. In
    // "8.0.7_GA" the dots and the underscore bound the parts, which gives 8, 0 and 7.
    major = minor = maintenance = 0;
    if (!text) {
        return;
    }
    const wchar_t *const end = text + wcslen(text);
    const wchar_t *dot = wmemchr(text, L'.', static_cast<size_t>(end - text));
    if (!dot) {
        major = LeadingNumber(text, end);
        return;
    }
    major = LeadingNumber(text, dot);
    const wchar_t *minorStart = dot + 1;
    const wchar_t *minorEnd = minorStart;
    while (minorEnd < end && *minorEnd != L'.' && *minorEnd != L' ') {
        ++minorEnd;
    }
    minor = LeadingNumber(minorStart, minorEnd);
    // A space ends the version, so "8.5 build 3" gives 8, 5 and 0, and the number behind the space
    // is not taken for the maintenance part.
    if (minorEnd == end || *minorEnd == L' ') {
        return;
    }
    const wchar_t *maintenanceStart = minorEnd + 1;
    const wchar_t *maintenanceEnd = maintenanceStart;
    while (maintenanceEnd < end && *maintenanceEnd != L'_') {
        ++maintenanceEnd;
    }
    maintenance = LeadingNumber(maintenanceStart, maintenanceEnd);
}

// Recomputes every flag from the three numbers, so it must run after GetServerVersion and again
// whenever they change. Update does both together.
void UserSession::CheckServerVersion()
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::CheckServerVersion";
    const int M = m_nMajor, m = m_nMinor, p = m_nMaintenance;
    // True from 4.5.6 on: 4.5.5 fails on the maintenance number, while 4.6.0 passes on the minor
    // one without looking at it.
    m_bNoSession = (M > 4 || (M == 4 && (m > 5 || (m == 5 && p >= 6)))) ? TRUE : FALSE;
    m_bSupportApptAlarm = M >= 5 ? TRUE : FALSE;
    m_bSupportSMIME = (M > 7 || (M == 7 && m >= 1)) ? TRUE : FALSE;
    if (!m_bSupportSMIME) {
        KVX_RPC_WARNING(function)(L"S/MIME support suppressed due to server version");
    }
    // True from 7.1.2 on. A server at 7.1.1 therefore gets S/MIME but not this flag, and 7.2.0
    // gets both.
    m_bSupportOrphanFlag = (M > 7 || (M == 7 && (m > 1 || (m == 1 && p >= 2)))) ? TRUE : FALSE;
    if (!m_bSupportOrphanFlag) {
        KVX_RPC_WARNING(function)(L"Multiple orphan appointment support suppressed due to server version");
    }
    m_bSupportWaitsetTypes = M >= 8 ? TRUE : FALSE;
    if (!m_bSupportWaitsetTypes) {
        KVX_RPC_WARNING(function)(L"Individual waitset type flags not used due to server version");
    }
    // The two tag flags overlap: below 8 only ids are used, at 8 both, and from 9 on only names.
    // They are not each other's opposite.
    m_bSupportTagIds = M < 9 ? TRUE : FALSE;
    m_bSupportTagNames = M >= 8 ? TRUE : FALSE;
    if (!m_bSupportTagNames) {
        KVX_RPC_WARNING(function)(L"Tag names not used due to server version -> shared tags will not be supported");
    }
    m_bSupportKXS8 = M >= 8 ? TRUE : FALSE;
    if (!m_bSupportKXS8) {
        KVX_RPC_WARNING(function)(L"Notes and Posts sync etc not supported due to server version");
    }
    m_nZipLevel = CheckServerVersionZipLevel();
    m_nZipListSize = CheckServerVersionZipListSize();
}

// Returns -1 for no zip formatting, which servers before 5 and the BES edition always get.
// Otherwise the level is 4 unless the registry names another.
int UserSession::CheckServerVersionZipLevel() const
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::CheckServerVersionZipLevel";
    if (m_nMajor < 5 || m_bBES) {
        return -1;
    }
    DWORD level = 4;
    if (ReadDword(L"ZipLevel", level) && level != 4) {
        KVX_RPC_WARNING(function)(L"Zip level overridden in HKCU\\Software\\Korvex DWORD %d", static_cast<int>(level));
        // Levels 0 to 9 pass. A 10 is not cut to 9 but turns zip formatting off. The value is
        // unsigned here, so there is no negative case to test.
        if (level > 9) {
            KVX_RPC_WARNING(function)(L"Zip level out of range (>9). Disabling ZIP formatting");
            return -1;
        }
    }
    return static_cast<int>(level);
}

int UserSession::CheckServerVersionZipListSize() const
{
    int size = 100;
    DWORD value = 0;
    // For a server before 5 the registry is not read and the size stays 100. Otherwise the value
    // can lower the size but not raise it: 40 gives 40, 250 gives 100.
    if (m_nMajor >= 5 && ReadDword(L"ZipListSize", value)) {
        size = static_cast<int>(value) > 100 ? 100 : static_cast<int>(value);
    }
    KVX_INFO_COMMENT(L"ZipListSize: %d items", size);
    return size;
}

// ---- GetInfo and GetAccountInfo.

HRESULT UserSession::SendAccountCall(Request &request, const wchar_t *function, bool afterAccountInfo)
{
    // GetAccountInfo insists on the user connection itself, while GetInfo takes whatever
    // AccountConnection selects. A null connection ends the call before anything is sent.
    Connection *connection = afterAccountInfo ? m_pConnection.get() : AccountConnection();
    if (!connection) {
        return E_FAIL;
    }
    Util::ScopedInterface<IXMLDOMDocument2> answer;
    try {
        connection->SendRequestSynchronous(request, &answer.m_pHeld, function, __LINE__);
    } catch (const AccountServiceException_MAINTENANCE_MODE &) {
        KVX_RPC_ERROR(function)(L"SendRequest failed maintenance mode exception");
        return E_FAIL;
    } catch (const RpcException &e) {
        KVX_INFO_COMMENT(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        return MAPI_E_NETWORK_ERROR;
    }
    try {
        // From here on the server has answered, so failures are E_FAIL; MAPI_E_NETWORK_ERROR is
        // kept for a request that did not get through.
        OwnedResponse response(Response::Manager::NewResponse(answer.Get()));
        if (auto *fault = dynamic_cast<SoapFaultResponse *>(response.get())) {
            KVX_RPC_ERROR(function)(L"SendRequest failed with soap fault %ls", fault->ErrorCode());
            return E_FAIL;
        }
        // Must come before Update, whose queries use the account: prefix.
        Dom::SetSelection(answer.Get());
        Update(answer.Get());
    } catch (const Util::C_Exception &) {
        throw;
    } catch (const RpcException &e) {
        KVX_INFO_COMMENT(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
        return E_FAIL;
    } catch (...) {
        KVX_RPC_ERROR(function)(L"Unexpected exception");
        return E_FAIL;
    }
    return S_OK;
}

HRESULT UserSession::GetInfo()
{
    Util::AutoCriticalSection guard(s_csSession);
    // No token means there is nothing to ask, and this counts as success. A getter thus returns
    // what it holds, perhaps an empty text, and does not start a logon, which also keeps the
    // sign-in from calling itself.
    if (m_wsAuthToken.empty()) {
        return S_OK;
    }
    GetInfoRequest request(L"props,attrs,mbox,prefs");
    return SendAccountCall(request, L"Korvex::Rpc::UserSession::GetInfo", false);
}

// Asks by account name and goes through the same Update as GetInfo. KorvexId uses it when GetInfo
// has brought no id.
HRESULT UserSession::GetAccountInfo()
{
    Util::AutoCriticalSection guard(s_csSession);
    if (m_wsAuthToken.empty()) {
        return S_OK;
    }
    GetAccountInfoRequest request(m_wsAccount.c_str(), TRUE);
    const HRESULT hr = SendAccountCall(request, L"Korvex::Rpc::UserSession::GetAccountInfo", true);
    if (hr == S_OK) {
        wchar_t id[Util::Guid::cchText];
        KVX_INFO_COMMENT(L"Account Name(%s) KorvexId(%s)", m_wsAccount.c_str(), m_accountId.toString(id, _countof(id)));
    }
    return hr;
}

// Serves the replies of both calls, so an element may be missing without being an error. Scalar
// settings mostly keep their value then, while the lists and the reply-to pair are rebuilt from
// each reply.
void UserSession::Update(IXMLDOMDocument2 *document)
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::Update";
    Mapi::MapiWString value;
    ReadInto(document, L"//account:sessionId", m_wsSessionId);
    if (ReadInto(document, L"//account:attr[@name='korvexId']", value)) {
        const Util::Guid id(value.c_str());
        // A text that gives an empty id is refused, so a usable id from an earlier reply is not
        // overwritten. An empty id would also make KorvexId ask the server on each call.
        if (!!id) {
            m_accountId = id;
        } else {
            KVX_RPC_WARNING(function)(L"Ignoring the account id '%s': not an id", value.c_str());
        }
    }
    // Both connections are told the name the server uses, which can differ from the account typed
    // at sign-in.
    if (ReadInto(document, L"//account:name", m_wsEmailAddress)) {
        if (m_pConnection) {
            m_pConnection->SetCurrentUser(m_wsEmailAddress.c_str());
        }
        if (m_pAdminConnection) {
            m_pAdminConnection->SetCurrentUser(m_wsEmailAddress.c_str());
        }
    }
    // The display name is taken from the preference, then from the directory attribute, then from
    // the address. The address must therefore have been read before this step.
    if (!ReadInto(document, L"//account:pref[@name='korvexPrefFromDisplay']", m_wsDisplayName) &&
        !ReadInto(document, L"//account:attr[@name='displayName']", m_wsDisplayName)) {
        m_wsDisplayName = m_wsEmailAddress;
    }
    // A reply without a version leaves the numbers and the capabilities derived from them as they
    // were.
    if (ReadInto(document, L"//account:version", m_wsFullServerVersion)) {
        GetServerVersion(m_wsFullServerVersion.c_str(), m_nMajor, m_nMinor, m_nMaintenance);
        CheckServerVersion();
    }
    struct Switch {
        const wchar_t *query;
        BOOL *member;
    };
    // These switches are turned on by the word TRUE and by nothing else; a missing element or
    // another word leaves the member alone.
    for (const Switch &on : {Switch{L"//account:attr[@name='korvexAllowAnyFromAddress']", &m_bAllowAnyFromAddress},
                             Switch{L"//account:attr[@name='korvexFeatureIdentitiesEnabled']", &m_bIdentitiesEnabled},
                             Switch{L"//account:attr[@name='korvexFeatureIMEnabled']", &m_bIMEnabled}}) {
        if (ReadInto(document, on.query, value) && EqualsNoCase(value, L"TRUE")) {
            *on.member = TRUE;
        }
    }
    struct List {
        const wchar_t *query;
        std::vector<std::wstring> *member;
    };
    for (const List &list : {List{L"//account:attr[@name='korvexMailAlias']", &m_vMailAliases},
                             List{L"//account:attr[@name='korvexAllowFromAddress']", &m_vFromAddresses}}) {
        // Emptied before the query, so that aliases removed on the server disappear, and a failed
        // query leaves an empty list and not the old one.
        list.member->clear();
        Util::ScopedInterface<IXMLDOMNodeList> nodes;
        if (document->selectNodes(_bstr_t(list.query), &nodes.m_pHeld) != S_OK || !nodes) {
            continue;
        }
        long count = 0;
        nodes->get_length(&count);
        for (long i = 0; i < count; ++i) {
            Util::ScopedInterface<IXMLDOMNode> node;
            wchar_t *text = nullptr;
            if (nodes->get_item(i, &node.m_pHeld) == S_OK && node && Util::XmlUtil::GetNodeValue(node.Get(), text) &&
                text) {
                // The list holds its own copy, so the text that GetNodeValue handed over is freed
                // right after it.
                list.member->emplace_back(text);
                Util::XmlUtil::Free(text);
            }
        }
    }
    ReadInto(document, L"//account:pref[@name='korvexPrefFromAddress']", m_wsPrefFromAddress);
    if (ReadInto(document, L"//account:pref[@name='korvexPrefReplyToEnabled']", value) &&
        EqualsNoCase(value, L"TRUE")) {
        ReadInto(document, L"//account:pref[@name='korvexPrefReplyToAddress']", m_wsPrefReplyToAddress);
        ReadInto(document, L"//account:pref[@name='korvexPrefReplyToDisplay']", m_wsPrefReplyToName);
    } else {
        // A reply-to that is not switched on is cleared, or an address from an earlier reply would
        // stay in use.
        m_wsPrefReplyToAddress.clear();
        m_wsPrefReplyToName.clear();
    }
    struct Number {
        const wchar_t *query;
        LONGLONG *member;
    };
    // A quota that is not a whole number is logged and skipped; the member keeps the last good
    // value.
    for (const Number &number : {Number{L"//account:attr[@name='korvexMailQuota']", &m_llMailQuota},
                                 Number{L"//account:used", &m_llQuotaUsed}}) {
        long long parsed = 0;
        if (ReadInto(document, number.query, value)) {
            if (ParseWhole(value.c_str(), parsed)) {
                *number.member = parsed;
            } else {
                KVX_RPC_WARNING(function)(L"Ignoring %s = '%s': not a number", number.query, value.c_str());
            }
        }
    }
    // These two limits stay text, as GetCurrentWhiteBlackListMaxNumEntries returns them. The parse
    // serves as a check, and the number itself is not used.
    for (const auto &limit : {std::make_pair(L"//account:attr[@name='korvexMailBlacklistMaxNumEntries']", &m_wsBlockedListMax),
                              std::make_pair(L"//account:attr[@name='korvexMailWhitelistMaxNumEntries']", &m_wsSafeListMax)}) {
        long long parsed = 0;
        if (ReadInto(document, limit.first, value)) {
            if (ParseWhole(value.c_str(), parsed)) {
                *limit.second = value;
            } else {
                KVX_RPC_WARNING(function)(L"Ignoring %s = '%s': not a number", limit.first, value.c_str());
            }
        }
    }
    if (ReadInto(document, L"//account:attr[@name='korvexMtaMaxMessageSize']", value)) {
        long long parsed = 0;
        // Accepts 1 to 2147483647, so the cast to int keeps the value. A 0 or 3000000000 is a
        // number but out of range: the old limit stays, without a warning.
        if (ParseWhole(value.c_str(), parsed) && parsed > 0 && parsed <= 0x7FFFFFFF) {
            m_nMaxMessageSize = static_cast<int>(parsed);
        } else if (!ParseWhole(value.c_str(), parsed)) {
            KVX_RPC_WARNING(function)(L"Ignoring korvexMtaMaxMessageSize = '%s': not a number", value.c_str());
        }
    }
    // Called for each reply, even one that names no size, and then passes on the limit already
    // held.
    Mapi::SetKorvexMtaMaxMessageBytes(m_wsServer.c_str(), static_cast<ULONG>(m_nMaxMessageSize));
    struct Feature {
        const wchar_t *query;
        BOOL *member;
    };
    // The reverse of the switches above: these features are turned off by the word FALSE, and a
    // missing element leaves them as they are.
    for (const Feature &off :
         {Feature{L"//account:attr[@name='korvexFeatureOutOfOfficeReplyEnabled']", &m_bOOOEnabled},
          Feature{L"//account:attr[@name='korvexFeatureMailForwardingEnabled']", &m_bForwardingEnabled},
          Feature{L"//account:attr[@name='korvexFeatureMailForwardingInFiltersEnabled']",
                  &m_bForwardingInFiltersEnabled}}) {
        if (ReadInto(document, off.query, value) && EqualsNoCase(value, L"FALSE")) {
            *off.member = FALSE;
        }
    }
}

// ---- Queries.

void UserSession::RefreshIfNeeded()
{
    // Either name shows that a reply has been read, so a request is made only while both are
    // empty. A failed request is not reported, and the caller gets the member as it stands.
    if (m_wsEmailAddress.empty() && m_wsDisplayName.empty()) {
        GetInfo();
    }
}

// Asks the server on each call as long as the name is empty. The pointer refers to the member and
// ends when Update or SetDefaultFromAndReplyTo changes it.
const wchar_t *UserSession::DisplayName()
{
    Util::AutoCriticalSection guard(s_csSession);
    if (m_wsDisplayName.empty()) {
        GetInfo();
    }
    return m_wsDisplayName.c_str();
}

const wchar_t *UserSession::EmailAddress()
{
    Util::AutoCriticalSection guard(s_csSession);
    if (m_wsEmailAddress.empty()) {
        GetInfo();
    }
    return m_wsEmailAddress.c_str();
}

// If the account call fails, the id returned is still empty, so a caller that needs a real one has
// to test it.
const GUID &UserSession::KorvexId()
{
    Util::AutoCriticalSection guard(s_csSession);
    if (!m_accountId) {
        GetAccountInfo();
    }
    return m_accountId;
}

// Writes one getter per capability. Although the names begin with Set, the methods take no value:
// they refresh if nothing has been read yet and return the flag.
#define KVX_SESSION_FLAG_QUERY(Name, member)                                                                           \
    BOOL UserSession::Name()                                                                                           \
    {                                                                                                                  \
        Util::AutoCriticalSection guard(s_csSession);                                                                  \
        RefreshIfNeeded();                                                                                             \
        return member;                                                                                                 \
    }
KVX_SESSION_FLAG_QUERY(SetNoSession, m_bNoSession)
KVX_SESSION_FLAG_QUERY(SetSupportApptAlarm, m_bSupportApptAlarm)
KVX_SESSION_FLAG_QUERY(SetSupportSMIME, m_bSupportSMIME)
KVX_SESSION_FLAG_QUERY(SetSupportOrphanFlag, m_bSupportOrphanFlag)
KVX_SESSION_FLAG_QUERY(SetSupportWaitsetTypes, m_bSupportWaitsetTypes)
KVX_SESSION_FLAG_QUERY(SetSupportTagIds, m_bSupportTagIds)
KVX_SESSION_FLAG_QUERY(SetSupportTagNames, m_bSupportTagNames)
KVX_SESSION_FLAG_QUERY(SetSupportKXS8, m_bSupportKXS8)
#undef KVX_SESSION_FLAG_QUERY

int UserSession::SetZipLevel()
{
    Util::AutoCriticalSection guard(s_csSession);
    RefreshIfNeeded();
    KVX_INFO_COMMENT(L"ZipLevel: %d", m_nZipLevel);
    return m_nZipLevel;
}

int UserSession::SetZipListSize()
{
    Util::AutoCriticalSection guard(s_csSession);
    RefreshIfNeeded();
    return m_nZipListSize;
}

// Returns a copy made under the lock, so it stays valid when a later reply brings another version.
// It does not ask the server, so it is empty before the first reply.
Mapi::MapiWString UserSession::_GetFullServerVersion()
{
    Util::AutoCriticalSection guard(s_csSession);
    return m_wsFullServerVersion;
}

// Calls the server each time, because the used space changes. On FALSE both arguments are left
// untouched; without a token GetInfo succeeds at once and the values held are returned.
BOOL UserSession::GetCurrentQuotaInfo(LONGLONG &quota, LONGLONG &used)
{
    Util::AutoCriticalSection guard(s_csSession);
    if (FAILED(GetInfo())) {
        return FALSE;
    }
    quota = m_llMailQuota;
    used = m_llQuotaUsed;
    return TRUE;
}

BOOL UserSession::GetCurrentWhiteBlackListMaxNumEntries(Mapi::MapiWString &blockedMax, Mapi::MapiWString &safeMax)
{
    Util::AutoCriticalSection guard(s_csSession);
    if (FAILED(GetInfo())) {
        return FALSE;
    }
    blockedMax = m_wsBlockedListMax;
    safeMax = m_wsSafeListMax;
    return TRUE;
}

// A null return marks an index outside the list, so callers can count up until they meet it. The
// pointer ends when the next reply rebuilds the list.
const wchar_t *UserSession::GetMailAlias(int index) const
{
    return index >= 0 && index < GetMailAliasCount() ? m_vMailAliases[static_cast<size_t>(index)].c_str() : nullptr;
}

const wchar_t *UserSession::GetFromAddress(int index) const
{
    return index >= 0 && index < GetFromAddressCount() ? m_vFromAddresses[static_cast<size_t>(index)].c_str()
                                                       : nullptr;
}

// Changes only this session's members; nothing is sent to the server. A null argument means no
// change.
void UserSession::SetDefaultFromAndReplyTo(const wchar_t *fromName, const wchar_t *fromAddress,
                                           const wchar_t *replyToName, const wchar_t *replyToAddress)
{
    Util::AutoCriticalSection guard(s_csSession);
    struct Change {
        const wchar_t *given;
        Mapi::MapiWString *member;
        bool takesEmpty;
        const wchar_t *format;
    };
    for (const Change &change : {Change{fromName, &m_wsDisplayName, false, L"From name updated '%s' >> '%s'"},
                                 Change{fromAddress, &m_wsPrefFromAddress, false, L"From address updated '%s' >> '%s'"},
                                 Change{replyToName, &m_wsPrefReplyToName, true, L"ReplyTo name updated '%s' >> '%s'"},
                                 Change{replyToAddress, &m_wsPrefReplyToAddress, true,
                                        L"ReplyTo address updated '%s' >> '%s'"}}) {
        // The null test comes first because the others read the text. An empty reply-to is taken
        // over and clears the member, while an empty from name or address is skipped; an equal
        // text is skipped to keep the log quiet.
        if (!change.given || (!change.takesEmpty && !*change.given) || wcscmp(change.given, change.member->c_str()) == 0) {
            continue;
        }
        // Logged before the assignment, since the old text is read from the member itself.
        KVX_INFO_COMMENT(change.format, change.member->c_str(), change.given);
        change.member->assign(change.given);
    }
}

// ---- Other accounts.

HRESULT UserSession::UserAccountInfoAttempt(const wchar_t *name, UserInfo &info, int byName)
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::GetUserAccountInfo";
    // The session lock covers this one attempt. The pauses between attempts lie outside it in
    // GetUserAccountInfo, so there they do not hold up other threads unless the caller has the
    // lock itself.
    Util::AutoCriticalSection guard(s_csSession);
    if (m_wsAuthToken.empty() && !AuthToken()) {
        KVX_RPC_ERROR(function)(L"AuthToken() failed");
        return E_FAIL;
    }
    Connection *connection = AccountConnection();
    if (!connection) {
        return E_FAIL;
    }
    GetAccountInfoRequest request(name, byName);
    Util::ScopedInterface<IXMLDOMDocument2> answer;
    connection->SendRequestSynchronous(request, &answer.m_pHeld, function, __LINE__);
    OwnedResponse response(Response::Manager::NewResponse(answer.Get()));
    if (auto *fault = dynamic_cast<SoapFaultResponse *>(response.get())) {
        // The copy is needed because response owns the fault and is destroyed while the exception
        // leaves the method.
        throw SoapFaultResponse(*fault);
    }
    Dom::SetSelection(answer.Get());
    if (!ReadInto(answer.Get(), L"//account:name", info.accountName)) {
        KVX_RPC_ERROR(function)(L"could not find the email node");
        return E_FAIL;
    }
    Mapi::MapiWString id;
    if (!ReadInto(answer.Get(), L"//account:attr[@name='korvexId']", id)) {
        KVX_RPC_ERROR(function)(L"could not find the korvex id");
        // A missing id is reported like a network error, so the BES edition pauses before it asks
        // again. A missing name or host is E_FAIL and is tried again without a pause.
        return MAPI_E_NETWORK_ERROR;
    }
    if (!ReadInto(answer.Get(), L"//account:attr[@name='korvexMailHost']", info.mailHost)) {
        KVX_RPC_ERROR(function)(L"could not find KorvexMailHost");
        return E_FAIL;
    }
    // Set last, once all three values have been found. On a failure info may already hold the name
    // or the id's text may have been read, so only S_OK makes it usable.
    info.accountId = Util::Guid(id.c_str());
    return S_OK;
}

// Looks up an account by name or by id. The cache is keyed by name, so a look-up by id neither
// reads nor fills it. A request that skips the cache still adds its result.
HRESULT UserSession::GetUserAccountInfo(const wchar_t *name, UserInfo &info, int byName, int useCache)
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::GetUserAccountInfo";
    if (!name) {
        return E_INVALIDARG;
    }
    const std::wstring key = CacheKey(name);
    if (byName && useCache) {
        // Held for the look-up alone, not during the server call, so cached names stay available
        // to other threads while one waits for an answer.
        Util::AutoCriticalSection cache(m_csUserAccountCache);
        const auto found = m_mapUserAccountCache.find(key);
        if (found != m_mapUserAccountCache.end()) {
            info = found->second;
            return S_OK;
        }
    }
    HRESULT hr = E_FAIL;
    // Outside the BES edition there is one attempt and no pause. The loop ends early on success or
    // on a fault from the server.
    const int attempts = m_bBES ? kBESAccountInfoAttempts : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            hr = UserAccountInfoAttempt(name, info, byName);
        } catch (const SoapFaultResponse &fault) {
            // The server has answered and refused, so asking again would bring the same refusal;
            // the loop is left even in the BES edition.
            KVX_RPC_WARNING(function)(L"SOAP exception (%s).", fault.ErrorCode());
            hr = MAPI_E_LOGON_FAILED;
            break;
        } catch (const RpcException &e) {
            KVX_INFO_COMMENT(L"Caught '%s: %s'", e.ExcepType(), e.ExcepText());
            hr = MAPI_E_NETWORK_ERROR;
        }
        if (hr == S_OK) {
            if (byName) {
                Util::AutoCriticalSection cache(m_csUserAccountCache);
                // emplace does not replace an entry that is already there. To get changed data
                // into the cache, RemoveUserAccountInfoFromCache has to be called first.
                m_mapUserAccountCache.emplace(key, info);
            }
            break;
        }
        // The last test avoids a pause after the final attempt, when nothing follows it.
        if (hr == MAPI_E_NETWORK_ERROR && m_bBES && attempt + 1 < attempts) {
            KVX_RPC_WARNING(function)(L"this is BES so we'll try again [%d of %d]", attempt, attempts);
            Sleep(1000);
        }
    }
    if (m_bBES) {
        if (hr == S_OK) {
            KVX_INFO_COMMENT(L"BES Version - this function succeeded");
        } else {
            KVX_RPC_ERROR(function)(L"BES Version - this function failed after %d retries", attempts);
        }
    }
    return hr;
}

// Erasing a name that is not cached does nothing. The key ignores ASCII case, so the caller need
// not use the spelling of the look-up.
void UserSession::RemoveUserAccountInfoFromCache(const wchar_t *accountName)
{
    if (!accountName) {
        return;
    }
    Util::AutoCriticalSection cache(m_csUserAccountCache);
    m_mapUserAccountCache.erase(CacheKey(accountName));
}

HRESULT UserSession::GetUserKorvexID(const wchar_t *accountName, GUID *id)
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::GetUserKorvexID";
    if (!accountName || !id || IsBadWritePtr(id, sizeof(GUID))) {
        return E_INVALIDARG;
    }
    Util::AutoCriticalSection guard(s_csSession);
    UserInfo info;
    // By name and past the cache, so the id comes from the server at this moment.
    const HRESULT hr = GetUserAccountInfo(accountName, info, TRUE, FALSE);
    if (SUCCEEDED(hr)) {
        *id = info.accountId;
    } else {
        KVX_RPC_ERROR(function)(L"Failed to retrieve user account info for %ls. Error 0x%x", accountName,
                                static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT UserSession::GetUserEmail(const wchar_t *accountId, Mapi::MapiWString &address)
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::GetUserEmail";
    if (!accountId) {
        return E_INVALIDARG;
    }
    Util::AutoCriticalSection guard(s_csSession);
    UserInfo info;
    // The FALSE for byName makes the server read the text as an id, and the account name in the
    // reply is what is returned as the address.
    const HRESULT hr = GetUserAccountInfo(accountId, info, FALSE, FALSE);
    if (SUCCEEDED(hr)) {
        address = info.accountName;
    } else {
        KVX_RPC_ERROR(function)(L"Failed to retreive user account info for %ls. Error 0x%x", accountId,
                                static_cast<unsigned>(hr));
    }
    return hr;
}

// Looks up the session's own account to learn its mail host. The argument is not changed on
// failure, so MailPort would go on with an empty host name.
HRESULT UserSession::SessionServerName(Mapi::MapiWString &mailHost)
{
    UserInfo info;
    const HRESULT hr = GetUserAccountInfo(EmailAddress(), info, TRUE, FALSE);
    if (SUCCEEDED(hr)) {
        mailHost = info.mailHost;
    }
    return hr;
}

// The ports are asked for once and then returned from the members. A mail port of 0 means not
// known yet; an SSL port of 0 tells ParseAuthResponse to make a plain connection.
unsigned UserSession::MailPort(unsigned &sslMailPort)
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::MailPort";
    Util::AutoCriticalSection guard(s_csSession);
    if (m_nMailPort != 0) {
        sslMailPort = m_nSSLMailPort;
        return m_nMailPort;
    }
    if (!(IsMultiUserBES() && m_bUseMailPort)) {
        m_nMailPort = Port();
    }
    if (!m_pAdminConnection) {
        // Only the multi-user BES edition asks the administration service.
        sslMailPort = m_nSSLMailPort;
        return m_nMailPort;
    }
    Mapi::MapiWString mailHost;
    // This look-up needs a token, which is why ParseAuthResponse stores the token before it asks
    // for the port.
    SessionServerName(mailHost);
    GetServerRequest request(_bstr_t(mailHost.c_str()));
    Util::ScopedInterface<IXMLDOMDocument2> answer;
    // An exception from here is left to the caller; during the sign-in it ends in the handlers of
    // Auth.
    m_pAdminConnection->SendRequestSynchronous(request, &answer.m_pHeld, function, __LINE__);
    OwnedResponse response(Response::Manager::NewResponse(answer.Get()));
    if (auto *fault = dynamic_cast<SoapFaultResponse *>(response.get())) {
        KVX_RPC_ERROR(function)(L"********* Korvex GetServerRequest error: %s", fault->ExcepText());
        sslMailPort = m_nSSLMailPort;
        return m_nMailPort;
    }
    answer->setProperty(_bstr_t(L"SelectionLanguage"), _variant_t(L"XPath"));
    answer->setProperty(_bstr_t(L"SelectionNamespaces"), _variant_t(kServerSelectionNamespaces));
    Mapi::MapiWString mail, ssl;
    if (!ReadInto(answer.Get(), L"//admin:a[@n='korvexMailPort']", mail)) {
        KVX_RPC_ERROR(function)(L"Failed to retreive Mail port for user");
        return m_nMailPort;
    }
    long long mailValue = 0, sslValue = 0;
    if (ReadInto(answer.Get(), L"//admin:a[@n='korvexMailSSLPort']", ssl)) {
        // The two ports are taken together or not at all: 80 with 443 is stored, 80 with 70000
        // changes neither. The range check also makes the casts to unsigned exact.
        if (ParseWhole(mail.c_str(), mailValue) && ParseWhole(ssl.c_str(), sslValue) && mailValue >= 0 &&
            mailValue <= 65535 && sslValue >= 0 && sslValue <= 65535) {
            m_nMailPort = static_cast<unsigned>(mailValue);
            m_nSSLMailPort = static_cast<unsigned>(sslValue);
        } else {
            KVX_RPC_WARNING(function)(L"Ignoring mail ports '%s', '%s': not port numbers", mail.c_str(), ssl.c_str());
        }
    }
    // The ports are now settled, so later sign-ins keep the user connection instead of making a
    // new one, and Auth from then on requires that connection to exist.
    m_bUseMailPort = false;
    sslMailPort = m_nSSLMailPort;
    return m_nMailPort;
}

// ---- Version queries of the global profile's session.

HRESULT UserSession::IsServerVersionSupported(const wchar_t *profileName, int &supported)
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::IsServerVersionSupported";
    Util::AutoCriticalSection guard(s_csSession);
    // Set before anything can fail, so each early return reports an unsupported server. Without a
    // session the result is S_OK all the same, so both values have to be read.
    supported = FALSE;
    UserSession *session = GetInstance(profileName);
    if (!session) {
        KVX_RPC_ERROR(function)(L"no instance of user session yet, this is bad");
        return S_OK;
    }
    HRESULT hr = S_OK;
    // A major number below 0 means no reply has named a version yet. The sign-in is made just to
    // learn it and may therefore take long or prompt.
    if (session->m_nMajor < 0) {
        hr = session->AuthAndGetInfo();
        if (FAILED(hr)) {
            KVX_RPC_WARNING(function)(L"Failed to determine server version, hr: 0x%x", static_cast<unsigned>(hr));
            return hr;
        }
    }
    // If the sign-in worked but brought no version, the number is still negative and counts as too
    // old.
    if (session->m_nMajor < 5) {
        KVX_INFO_COMMENT(L"the server is too old: major(%d), minor(%d)", session->m_nMajor, session->m_nMinor);
    } else {
        supported = TRUE;
    }
    return hr;
}

HRESULT UserSession::IsServerVersionSupported(int &supported)
{
    return IsServerVersionSupported(nullptr, supported);
}

// A yes-or-no form for callers that cannot handle errors: a missing session, a failed sign-in or
// an exception gives FALSE, apart from C_Exception, which is passed on.
BOOL UserSession::IsKXS8orLater()
{
    const wchar_t *const function = L"Korvex::Rpc::UserSession::IsKXS8orLater";
    Util::AutoCriticalSection guard(s_csSession);
    UserSession *session = GetInstance();
    if (!session) {
        return FALSE;
    }
    if (session->m_nMajor < 0) {
        // Starts as a failure, so an exception swallowed below is treated like a failed sign-in.
        HRESULT hr = E_FAIL;
        try {
            hr = session->AuthAndGetInfo();
        } catch (const Util::C_Exception &) {
            throw;
        } catch (...) {
            KVX_RPC_ERROR(function)(L"Exception while initializing instance");
        }
        if (FAILED(hr)) {
            KVX_INFO_COMMENT(L"Can't determine server version, hr: 0x%x", static_cast<unsigned>(hr));
            return FALSE;
        }
    }
    KVX_INFO_COMMENT(L"Major server version = %d", session->m_nMajor);
    return session->m_nMajor > 7 ? TRUE : FALSE;
}

}  // namespace Korvex::Rpc
