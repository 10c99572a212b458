#include "Mapi/FreeBusyUrl.h"

#include <ctime>
#include <string>

#include "Environment/OutlookEnvironment.h"
#include "Holders/RegKey.h"
#include "KorvexTrace.h"
#include "Settings/RegUtil.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Mapi {

namespace {

using Util::LogBits::AreaMAPI;
using Util::LogBits::AreaSync;
using Util::LogBits::General;

const wchar_t kSource[] = L"src\\Korvex\\Mapi\\FreeBusyUrl.cpp";
const wchar_t kProductKey[] = L"Software\\Korvex";

// Outlook's Read URL is a single-line setting of at most this many characters.
constexpr size_t kMaxUrlWithoutToken = 255;
constexpr int kDefaultPublishMonths = 2;
constexpr int kMaxPublishMonths = 12;
constexpr __time64_t kWeekSeconds = 604800;

// A non-zero DWORD value of the key; FALSE when the key or the value is missing or of another kind.
BOOL DwordValue(HKEY root, const std::wstring &path, const wchar_t *name, DWORD &value)
{
    Util::RegKey key(root);
    Util::RegValue read;
    if (key.Open(path.c_str(), KEY_READ) != ERROR_SUCCESS || key.QueryValue(name, read) != ERROR_SUCCESS ||
        read.GetType() != REG_DWORD || read.Data().size() < sizeof(DWORD)) {
        return FALSE;
    }
    value = read.GetDword();
    return TRUE;
}

BOOL ProductSwitch(const wchar_t *name)
{
    DWORD value = 0;
    return DwordValue(HKEY_CURRENT_USER, kProductKey, name, value) && value != 0;
}

std::wstring OutlookKey(const wchar_t *below)
{
    unsigned char major = 0;
    unsigned char minor = 0;
    Util::GetOutlookVersion(major, minor);
    return L"Software\\Microsoft\\Office\\" + std::to_wstring(major) + L"." + std::to_wstring(minor) + L"\\Outlook\\" +
           below;
}

int PublishMonths()
{
    DWORD months = 0;
    if (!DwordValue(HKEY_CURRENT_USER, OutlookKey(L"Preferences"), L"FBPublishRange", months) || months == 0) {
        return kDefaultPublishMonths;
    }
    return months > kMaxPublishMonths ? kMaxPublishMonths : static_cast<int>(months);
}

// The start (a week ago) and the end (that many local calendar months later), in seconds since 1970.
void PublishRange(int months, __time64_t &start, __time64_t &end)
{
    start = _time64(nullptr) - kWeekSeconds;
    end = start;
    const std::tm *local = _localtime64(&start);
    if (!local) {
        return;
    }
    std::tm when = *local;
    when.tm_mon += months;
    when.tm_year += when.tm_mon / 12;
    when.tm_mon %= 12;
    when.tm_isdst = -1;  // the same local clock time, whatever the daylight saving then
    const __time64_t made = _mktime64(&when);
    if (made != -1) {
        end = made;
    }
}

std::wstring Url(bool secure, const wchar_t *server, int port, __time64_t start, __time64_t end, const wchar_t *token)
{
    std::wstring url = secure ? L"https://" : L"http://";
    url += server;
    if (!((port == 80 && !secure) || (port == 443 && secure))) {
        url += L":" + std::to_wstring(port);
    }
    url += L"/service/pubcal/freebusy.ifb?acct=%name%@%server%&s=" + std::to_wstring(start) + L"000&e=" +
           std::to_wstring(end) + L"000";
    if (token) {
        url += L"&kauthtoken=";
        url += token;
    }
    return url;
}

}  // namespace

void FixFBUrl(int port, BOOL secure, const wchar_t *server, const wchar_t *authToken)
{
    const wchar_t *function = L"Korvex::Mapi::FixFBUrl";
    if (ProductSwitch(L"BypassFBConfig")) {
        KVX_RPC_COMMENT(AreaMAPI, General)(L"bypassing FB URL");
        return;
    }
    if (!authToken || !*authToken) {
        KVX_RPC_ERROR(function)(L"exiting early, no auth token.");
        return;
    }
    if (!server || !*server) {
        KVX_RPC_ERROR(function)(L"exiting early, no server name.");
        return;
    }
    __time64_t start = 0;
    __time64_t end = 0;
    PublishRange(PublishMonths(), start, end);

    unsigned char major = 0;
    unsigned char minor = 0;
    Util::GetOutlookVersion(major, minor);
    const bool withToken = major < 15 || ProductSwitch(L"IncludeAuthInOL2013FBURL");
    std::wstring url = Url(secure != FALSE, server, port, start, end, withToken ? authToken : nullptr);
    if (!withToken && url.size() > kMaxUrlWithoutToken) {
        url.resize(kMaxUrlWithoutToken);
    }
    const std::wstring shown = withToken ? Url(secure != FALSE, server, port, start, end, L"*****") : url;
    KVX_RPC_COMMENT(AreaMAPI, General)(L"Setting free busy url to: %s", shown.c_str());

    Util::RegKey key(HKEY_CURRENT_USER);
    LONG result = key.Create(OutlookKey(L"Options\\Calendar\\Internet Free/Busy").c_str(), KEY_ALL_ACCESS);
    if (result == ERROR_SUCCESS) {
        result = key.SetValue(L"Read URL", Util::RegValue(url));
    }
    KVX_RPC_COMMENT(AreaMAPI, General)(L"RegKeySetValue = %d", static_cast<int>(result));
}

RULES_FIRE_ON GetLocalRulesSettings(BOOL reload)
{
    static Util::CriticalSection lock;
    static RULES_FIRE_ON kept = {FALSE, FALSE};
    Util::AutoCriticalSection guard(lock);
    if (reload) {
        kept = {FALSE, FALSE};
        Util::RegUtil reg(L"LocalRulesControl", KEY_READ, 0);
        if (reg.Status() == ERROR_SUCCESS) {
            DWORD value = 0;
            DWORD size = sizeof(value);
            reg.QueryValue(reinterpret_cast<BYTE *>(&value), &size);
            KVX_RPC_COMMENT(AreaSync, General)(L"LocalRulesControl: %d", static_cast<int>(value));
            kept.bDelegateItems = (value & 0x1) ? TRUE : FALSE;
            kept.bReadItems = (value & 0x2) ? TRUE : FALSE;
            KVX_RPC_COMMENT(AreaSync, General)(L"LocalRulesControl: bDelegateItems:%d bReadItems:%d",
                                               kept.bDelegateItems, kept.bReadItems);
        }
    }
    return kept;
}

}  // namespace Korvex::Mapi
