#include "Environment/ProcessIdentity.h"

#include <atomic>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "Base/CStopwatch.h"
#include "Environment/OutlookEnvironment.h"
#include "Logging/TraceVarArgs.h"
#include "Settings/RegUtil.h"

namespace Korvex::Util {

namespace {

// The source text of this file's log lines; it stays when the file moves.
const wchar_t kSource[] = L"src\\Util\\ProcessIdentity.cpp";

struct AppTypeRow {
    const wchar_t *executable;
    MessagingAppType type;
};

// In order; the first match wins.
const AppTypeRow kAppTypes[] = {
    {L"OUTLOOK.EXE", AppTypeOutlook},
    {L"CALHELPER.EXE", AppTypeCalHelper},
    {L"RUNDLL32.EXE", AppTypeRunDll32},
    {L"DLLHOST.EXE", AppTypeDllHost},
    {L"SEARCHPROTOCOLHOST.EXE", AppTypeSearchProtocolHost},
    {L"BLACKBERRYAGENT.EXE", AppTypeBlackBerryAgent},
    {L"BLACKBERRYMAILSTORESRVR.EXE", AppTypeBlackBerryMailStore},
    {L"KXBADMIN.EXE", AppTypeKxbAdmin},
    {L"RECONCILIATIONWIZARD.EXE", AppTypeReconciliation},
    {L"MSIEXEC.EXE", AppTypeInstaller},
    {L"KVXLOGPANEL.EXE", AppTypeLogPanel},
    {L"KORVEXMIGRATION.EXE", AppTypeMigration},
    {L"KORVEXMIGRATIONCONSOLE.EXE", AppTypeMigration},
    {L"REGSVR32.EXE", AppTypeRegSvr32},
};

// Processes in which sync runs unless SyncDisabledProcesses names them; every other process
// syncs only when SyncEnabledProcesses names it.
const wchar_t *const kSyncByDefault[] = {
    L"OUTLOOK.EXE",  L"BLACKBERRYAGENT.EXE", L"BLACKBERRYMAILSTORESRVR.EXE", L"DESKTOPMGR.EXE",
    L"WCESMGR.EXE",  L"WMDHOST.EXE",         L"BBMGRW32.EXE",                L"RECONCILIATIONWIZARD.EXE",
};

std::atomic<int> s_appType{AppTypeUndecided};
std::atomic<int> s_isBES{-1};

std::atomic<bool> s_svrDecided{false};
std::atomic<int> s_svrSuppressed{0};
std::atomic<bool> s_syncDecided{false};
std::atomic<int> s_syncEnabled{0};

std::atomic<long> s_syncWarnings{0};
std::atomic<long> s_embeddingNotices{0};
std::atomic<long> s_simpleMapiNotices{0};
std::atomic<long> s_startBanners{0};
std::atomic<long> s_endBanners{0};

std::mutex s_certDlgLock;
int s_certDlgSuppressed = 0;

bool SameText(const wchar_t *a, const wchar_t *b)
{
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

bool FirstTime(std::atomic<long> &counter)
{
    return ++counter == 1;
}

std::wstring ModulePath()
{
    wchar_t path[1040] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return std::wstring(path, length < std::size(path) ? length : 0);
}

std::wstring ExecutableName(const std::wstring &path)
{
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// True when the command line holds the switch as a word of its own, introduced by "-" or "/".
bool HasSwitch(const wchar_t *switchName)
{
    const wchar_t *commandLine = GetCommandLineW();
    if (!commandLine) {
        return false;
    }
    std::wstring line(commandLine);
    size_t at = 0;
    while (at < line.size()) {
        size_t start = line.find_first_not_of(L" \t", at);
        if (start == std::wstring::npos) {
            break;
        }
        size_t end = line.find_first_of(L" \t", start);
        std::wstring word = line.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (word.size() > 1 && (word[0] == L'-' || word[0] == L'/') && SameText(word.c_str() + 1, switchName)) {
            return true;
        }
        at = end == std::wstring::npos ? line.size() : end;
    }
    return false;
}

void Comment(const wchar_t *text)
{
    TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(L"%s", text);
}

void Warning(const wchar_t *function, int line, const wchar_t *text)
{
    TraceVarArgs(true, true, 0, LogBits::Warning, kSource, function, line, false)(L"%s", text);
}

void SummaryLine(const wchar_t *text)
{
    TraceVarArgs(false, true, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(L"%s", text);
}

// The three reasons share one notice: only the first is written in the life of the process.
void LogSyncDisabledWarning(const wchar_t *text)
{
    if (FirstTime(s_syncWarnings)) {
        Warning(L"LogSyncDisabledWarning", __LINE__, text);
    }
}

// True when one of the ";"-separated names in the text setting equals the executable name.
bool ListedIn(const wchar_t *setting, const std::wstring &executable, std::wstring &matched)
{
    RegUtil reg(setting, KEY_READ, 0);
    if (reg.Status() != ERROR_SUCCESS) {
        return false;
    }
    wchar_t text[RegLimits::cchMaxText + 1] = {};
    DWORD size = sizeof(text);
    reg.QueryValue(reinterpret_cast<BYTE *>(text), &size);
    std::wstring list(text);
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find(L';', at);
        std::wstring part = list.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
        size_t first = part.find_first_not_of(L" \t");
        size_t last = part.find_last_not_of(L" \t");
        part = first == std::wstring::npos ? std::wstring() : part.substr(first, last - first + 1);
        if (!part.empty() && SameText(part.c_str(), executable.c_str())) {
            matched = part;
            return true;
        }
        if (end == std::wstring::npos) {
            break;
        }
        at = end + 1;
    }
    return false;
}

int DecideSyncBase()
{
    if (IsSuppressSvrConnectionsForThisProcess()) {
        return 0;
    }
    std::wstring path = ModulePath();
    TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(
        L"Application is: %s", path.c_str());
    std::wstring executable = ExecutableName(path);
    bool byDefault = false;
    for (const wchar_t *name : kSyncByDefault) {
        byDefault = byDefault || SameText(name, executable.c_str());
    }
    std::wstring matched;
    if (byDefault) {
        if (ListedIn(L"SyncDisabledProcesses", executable, matched)) {
            TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(
                L"Disabled via SyncDisabledProcesses (%s)", matched.c_str());
            return 0;
        }
        Comment(L"Sync is enabled by default for this application");
        return 1;
    }
    if (ListedIn(L"SyncEnabledProcesses", executable, matched)) {
        TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(
            L"Enabled via SyncEnabledProcesses (%s)", matched.c_str());
        return 1;
    }
    Comment(L"Sync is disabled by default for this application");
    return 0;
}

void LogBanner(const wchar_t *text, bool startBanner)
{
    const std::wstring stars(140, L'*');
    if (startBanner) {
        for (int i = 0; i < 4; ++i) {
            SummaryLine(L" ");
        }
    } else {
        SummaryLine(L" ");
    }
    SummaryLine(stars.c_str());
    SummaryLine(stars.c_str());
    SummaryLine(text);
    SummaryLine(stars.c_str());
    SummaryLine(stars.c_str());
    if (startBanner) {
        SummaryLine(L" ");
    } else {
        for (int i = 0; i < 4; ++i) {
            SummaryLine(L" ");
        }
    }
}

const wchar_t *CommandLine()
{
    const wchar_t *line = GetCommandLineW();
    return line ? line : L"";
}

}  // namespace

MessagingAppType GetApplicationType()
{
    int cached = s_appType.load();
    if (cached != AppTypeUndecided) {
        return static_cast<MessagingAppType>(cached);
    }
    std::wstring executable = ExecutableName(ModulePath());
    MessagingAppType type = AppTypeOther;
    for (const AppTypeRow &row : kAppTypes) {
        if (SameText(row.executable, executable.c_str())) {
            type = row.type;
            break;
        }
    }
    s_appType = type;
    return type;
}

int IsBESUIApplicationType()
{
    MessagingAppType type = GetApplicationType();
    return type == AppTypeOutlook || type == AppTypeRunDll32 || type == AppTypeInstaller;
}

int IsBESKVX()
{
    int cached = s_isBES.load();
    if (cached >= 0) {
        return cached;
    }
    DWORD value = 0;
    DWORD size = sizeof(value);
    LSTATUS result = RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Korvex", L"isBES", RRF_RT_REG_DWORD, nullptr,
                                  &value, &size);
    int edition = (result == ERROR_SUCCESS && value != 0) ? 1 : 0;
    s_isBES = edition;
    return edition;
}

int IsOutlookAndEmbedding()
{
    if (GetApplicationType() != AppTypeOutlook) {
        return 0;
    }
    // COM starts a server with "-Embedding"; "/Embedding" is accepted as well.
    bool embedding = HasSwitch(L"EMBEDDING");
    if (FirstTime(s_embeddingNotices) && embedding) {
        Warning(L"Korvex::Util::IsOutlookAndEmbedding", __LINE__, L"Running as -embedded");
    }
    return embedding ? 1 : 0;
}

int IsSimpleMapi()
{
    if (GetApplicationType() != AppTypeOutlook) {
        return 0;
    }
    unsigned char major = 0;
    unsigned char minor = 0;
    GetOutlookVersion(major, minor);
    if (major <= 14) {
        return 0;
    }
    bool simpleMapi = HasSwitch(L"SIMPLEMAPI");
    if (FirstTime(s_simpleMapiNotices) && simpleMapi) {
        Warning(L"Korvex::Util::IsSimpleMapi", __LINE__, L"Outlook 2013 or 2016 running as /simplemapi");
    }
    return simpleMapi ? 1 : 0;
}

int IsSuppressSvrConnectionsForThisProcess()
{
    if (s_svrDecided.load()) {
        return s_svrSuppressed.load();
    }
    bool suppress = false;
    if (IsOutlookAndEmbedding()) {
        Comment(L"Disabling server connections because embedding");
        suppress = true;
    } else {
        std::wstring path = ModulePath();
        TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(
            L"Application is: %s", path.c_str());
        std::wstring executable = ExecutableName(path);
        if (SameText(executable.c_str(), L"SEARCHPROTOCOLHOST.EXE") || SameText(executable.c_str(), L"DLLHOST.EXE")) {
            Comment(L"Disabling server connections because of app name");
            suppress = true;
        }
    }
    if (suppress) {
        Comment(L"Svr connections denied for this application");
    }
    s_svrSuppressed = suppress ? 1 : 0;
    s_svrDecided = true;
    return s_svrSuppressed.load();
}

int IsSyncEnabledForThisProcess()
{
    if (!s_syncDecided.load()) {
        s_syncEnabled = DecideSyncBase();
        s_syncDecided = true;
    }
    if (IsBESKVX() && IsOutlookAndEmbedding()) {
        LogSyncDisabledWarning(L"Sync disabled for this process because - EMBEDDING");
        s_syncEnabled = 0;
    }
    if (IsSimpleMapi()) {
        LogSyncDisabledWarning(L"Sync disabled for this process because /simplemapi");
        s_syncEnabled = 0;
        return 0;
    }
    if (s_syncEnabled.load()) {
        return 1;
    }
    LogSyncDisabledWarning(L"Sync disabled for this process");
    return 0;
}

void SetGloballySuppressCertTrustDlg(int suppress)
{
    std::lock_guard<std::mutex> guard(s_certDlgLock);
    if (suppress == s_certDlgSuppressed) {
        return;
    }
    s_certDlgSuppressed = suppress;
    if (suppress) {
        Warning(L"Korvex::Util::SetGloballySuppressCertTrustDlg", __LINE__,
                L"Suppressing future server connections due to server certificate error");
    }
}

int IsGloballySuppressCertTrustDlg()
{
    std::lock_guard<std::mutex> guard(s_certDlgLock);
    return s_certDlgSuppressed;
}

void LogProcessStart()
{
    if (!FirstTime(s_startBanners)) {
        return;
    }
    wchar_t text[64];
    _snwprintf(text, std::size(text), L"START PROCESS %X: '", static_cast<unsigned>(GetCurrentProcessId()));
    text[std::size(text) - 1] = L'\0';
    LogBanner((std::wstring(text) + CommandLine() + L"'").c_str(), true);
}

void LogProcessEnd()
{
    if (!FirstTime(s_endBanners)) {
        return;
    }
    wchar_t text[64];
    _snwprintf(text, std::size(text), L"END PROCESS %X: '", static_cast<unsigned>(GetCurrentProcessId()));
    text[std::size(text) - 1] = L'\0';
    LogBanner((std::wstring(text) + CommandLine() + L"' " + gswProcessTimer.GetElapsedString()).c_str(), false);
}

}  // namespace Korvex::Util
