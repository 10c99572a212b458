// First use of the logger, the log folder, the summary log shared by the processes, and the
// clean-up of old log files.
#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "Environment/OsDescription.h"
#include "Environment/OutlookEnvironment.h"
#include "Environment/ProcessIdentity.h"
#include "Logging/CLogFile.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogRedactor.h"
#include "Logging/LogSection.h"
#include "Logging/LoggerReentry.h"
#include "Logging/SharedSummaryName.h"

#ifndef KVX_VERSION_TEXT
#define KVX_VERSION_TEXT "1.0.0.0"
#endif

using Korvex::Util::LoggerReentry;
using Korvex::Util::LogSection;
using Korvex::Util::LogSettings;

namespace {

constexpr DWORD kMaxHeaderChars = 8192;
constexpr ULONGLONG kFileTimeUnitsPerDay = 864000000000ULL;

// The code every line prefix carries, by application type.
const wchar_t *const kAppCodes[] = {L"INV", L"O",   L"CAL", L"PRA", L"DHO", L"SPH", L"BAG", L"BMS",
                                    L"KAD", L"???", L"MSI", L"LOG", L"MIG", L"REG", L"OTH"};

struct LogFolderFile {
    std::wstring name;
    ULONGLONG size;
    ULONGLONG lastWrite;
};

std::wstring ModulePath()
{
    wchar_t path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length <= MAX_PATH ? length : 0);
}

std::wstring ExecutableStem()
{
    std::wstring path = ModulePath();
    size_t slash = path.find_last_of(L'\\');
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

// "|||Client Version: a.b.c.d" of the executable's version resource, or empty.
std::wstring ClientVersionLine()
{
    std::wstring path = ModulePath();
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) {
        return std::wstring();
    }
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO *info = nullptr;
    UINT infoSize = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void **>(&info), &infoSize) || !info) {
        return std::wstring();
    }
    wchar_t line[96];
    _snwprintf(line, 95, L"|||Client Version: %d.%d.%d.%d\r\n", HIWORD(info->dwFileVersionMS),
               LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS));
    line[95] = L'\0';
    return line;
}

void ListFiles(const std::wstring &pattern, const std::wstring &folder, std::vector<LogFolderFile> &files,
               ULONGLONG &total)
{
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            continue;
        }
        ULONGLONG size = (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        ULONGLONG time = (static_cast<ULONGLONG>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                         found.ftLastWriteTime.dwLowDateTime;
        files.push_back({folder + found.cFileName, size, time});
        total += size;
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

void KVXLogging::ApplyMigrationSettings()
{
    LogSection settings(m_csSettings);
    m_nReadRegistry = 0;
    m_nMayLog = 1;
    m_settings.maxAgeOn = 1;
    m_settings.maxAgeDays = 7;
    m_settings.rollOn = 1;
    m_settings.maxFileSize = 50 * LogSettings::cbMegabyte;
    m_settings.keepBaks = 1;
    m_settings.maxDirSize = 5368709120ULL;
    m_settings.dbgWin = 1;
    m_settings.maxCallDepth = 100;
    wchar_t temp[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH, temp);
    if (length > 0 && length <= LogSettings::cchFileName) {
        wcscpy(m_settings.fileName, temp);
    }
}

void KVXLogging::BuildHeader(const wchar_t *title)
{
    std::wstring header;
    wchar_t line[1100];
    _snwprintf(line, 1099, L"|||\r\n|||%s %hs (%d-bit)\r\n", title, KVX_VERSION_TEXT,
               static_cast<int>(sizeof(void *) * 8));
    line[1099] = L'\0';
    header += line;
    _snwprintf(line, 1099, L"|||Built:          %hs %hs\r\n", __DATE__, __TIME__);
    line[1099] = L'\0';
    header += line;
    header += L"|||Client Path:    " + ModulePath() + L" \r\n";
    if (!m_bMigration) {
        header += ClientVersionLine();
    }
    const wchar_t *commandLine = GetCommandLineW();
    header += std::wstring(L"|||Command Line:   ") + (commandLine ? commandLine : L"") + L" \r\n";
    std::wstring os = Korvex::Util::OsDescription::Build();
    if (!os.empty()) {
        header += L"|||OS:             " + os + L" \r\n|||\r\n";
    }
    std::wstring masked;
    if (Korvex::Util::LogRedactor::Redact(header.data(), header.size(), masked)) {
        header = masked;
    }
    m_header = header.size() > kMaxHeaderChars ? header.substr(0, kMaxHeaderChars) : header;
}

void KVXLogging::InitOnFirstUse()
{
    if (m_bInitialised.load(std::memory_order_acquire)) {
        return;
    }
    LoggerReentry internal;
    LogSection main(m_csMain);
    if (m_bInitialised.load()) {
        return;
    }
    const int type = static_cast<int>(Korvex::Util::GetApplicationType());
    {
        LogSection settings(m_csSettings);
        if (type == Korvex::Util::AppTypeOutlook) {
            unsigned char major = 0;
            unsigned char minor = 0;
            Korvex::Util::GetOutlookVersion(major, minor);
            _snwprintf(m_szAppCode, 4, L"O%2d", static_cast<int>(major));
            m_szAppCode[3] = L'\0';
        } else {
            const int count = static_cast<int>(sizeof(kAppCodes) / sizeof(kAppCodes[0]));
            wcscpy(m_szAppCode, type >= 0 && type < count ? kAppCodes[type] : L"???");
        }
        m_nMayLog = (type == Korvex::Util::AppTypeInstaller || type == Korvex::Util::AppTypeLogPanel ||
                     type == Korvex::Util::AppTypeRegSvr32)
                        ? 0
                        : 1;
        m_bSearchHost = type == Korvex::Util::AppTypeSearchProtocolHost;
        m_bMigration = type == Korvex::Util::AppTypeMigration;
        if (!m_settings.everRead && Korvex::Util::IsBESKVX()) {
            m_settings.lanes = 0;  // the built-in value of the BES edition
        }
    }
    std::wstring subfolder = L"\\KVXLogs\\";
    if (m_bMigration) {
        ApplyMigrationSettings();
        subfolder = L"\\" + ExecutableStem() + L"\\Logs\\";
        BuildHeader(L"Korvex Migration");
    } else {
        BuildHeader(Korvex::Util::IsBESKVX() ? L"Korvex Connector for BlackBerry" : L"Korvex Connector for Outlook");
    }
    GetSettingsFromRegistry(0);
    ULONGLONG reserve = 0;
    {
        LogSection settings(m_csSettings);
        std::wstring fileName = m_settings.fileName;
        size_t slash = fileName.find_last_of(L'\\');
        if (slash == std::wstring::npos) {
            return;  // no folder: stay uninitialised and try again at the next use
        }
        std::wstring base = fileName.substr(0, slash);
        std::wstring folder = base + subfolder;
        std::wstring prefix = fileName.substr(slash + 1);
        if (folder.size() > cchLogFolder || prefix.size() > cchLogFolder) {
            return;
        }
        wcscpy(m_szLogsBase, base.c_str());
        wcscpy(m_szLogsDir, folder.c_str());
        wcscpy(m_szLogsPrefix, prefix.c_str());
        reserve = m_settings.maxFileSize;
    }
    DeleteOldLogfiles(reserve);
    CLogFile *mainLog = new CLogFile(0, 0, *this);
    {
        LogSection settings(m_csSettings);
        m_pMainLog = mainLog;
    }
    m_bInitialised.store(true, std::memory_order_release);
}

int KVXLogging::CreateLogsDir()
{
    std::wstring base;
    std::wstring folder;
    {
        LogSection settings(m_csSettings);
        base = m_szLogsBase;
        folder = m_szLogsDir;
    }
    if (folder.empty()) {
        return 0;
    }
    // The folders below the one that FileName names (one, or two in migration mode); that one
    // itself must exist already.
    for (size_t at = folder.find(L'\\', base.size() + 1); at != std::wstring::npos;
         at = folder.find(L'\\', at + 1)) {
        CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
    }
    DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

bool KVXLogging::EnsureLogsDir()
{
    // The first caller makes the folder; the answer stays for the life of the process.
    if (m_lFolderOnce.fetch_add(1) == 0) {
        m_bFolderCreated = CreateLogsDir() != 0;
    }
    return m_bFolderCreated;
}

void KVXLogging::CreateSummaryLog()
{
    if (!m_bInitialised.load()) {
        return;
    }
    std::wstring folder = GetLogsDir();
    m_pSummaryName->Open(folder);
    std::wstring shared = m_pSummaryName->Read();
    if (shared.empty()) {
        if (!m_pSummaryLog) {
            m_pSummaryLog = new CLogFile(0, 1, *this);
        }
        if (m_pSummaryLog->OpenLog(0) && m_pSummaryLog->GetLogFileName()[0]) {
            m_pSummaryName->Write(m_pSummaryLog->GetLogFileName());
        }
    } else if (!m_pSummaryLog) {
        m_pSummaryLog = new CLogFile(0, 1, *this);
        m_pSummaryLog->SetLogFileName(shared.c_str());
    }
}

void KVXLogging::DeleteOldLogfiles(ULONGLONG reserveBytes)
{
    LoggerReentry internal;
    std::wstring folder;
    bool ageOn = false;
    bool sizeOn = false;
    bool rollOn = false;
    ULONGLONG maxAgeDays = 0;
    ULONGLONG maxDirSize = 0;
    {
        // Read once: the settings lock is not held while waiting for another process.
        LogSection settings(m_csSettings);
        folder = m_szLogsDir;
        ageOn = m_settings.maxAgeOn != 0;
        sizeOn = m_settings.maxDirSizeOn != 0;
        rollOn = m_settings.rollOn != 0;
        maxAgeDays = m_settings.maxAgeDays;
        maxDirSize = m_settings.maxDirSize;
    }
    if (!m_hCleanupMutex) {
        return;
    }
    DWORD wait = WaitForSingleObject(m_hCleanupMutex, INFINITE);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        return;
    }
    if (!folder.empty() && (ageOn || sizeOn)) {
        std::vector<LogFolderFile> files;
        ULONGLONG total = 0;
        ListFiles(folder + L"*.log", folder, files, total);
        ListFiles(folder + L"*.dmp", folder, files, total);
        std::stable_sort(files.begin(), files.end(),
                         [](const LogFolderFile &a, const LogFolderFile &b) { return a.lastWrite < b.lastWrite; });
        if (ageOn) {
            FILETIME now{};
            GetSystemTimeAsFileTime(&now);
            ULONGLONG current = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
            ULONGLONG age = maxAgeDays * kFileTimeUnitsPerDay;
            ULONGLONG cutOff = current > age ? current - age : 0;
            for (const LogFolderFile &file : files) {
                if (file.lastWrite >= cutOff) {
                    break;
                }
                DeleteFileW(file.name.c_str());
            }
        }
        if (rollOn && sizeOn && total > maxDirSize) {
            ULONGLONG toFree = total - maxDirSize + reserveBytes;
            ULONGLONG freed = 0;
            for (const LogFolderFile &file : files) {
                if (freed >= toFree) {
                    break;
                }
                if (DeleteFileW(file.name.c_str())) {
                    freed += file.size;
                }
            }
        }
    }
    ReleaseMutex(m_hCleanupMutex);
}

std::wstring KVXLogging::GetLogsDir()
{
    LogSection settings(m_csSettings);
    return m_szLogsDir;
}

std::wstring KVXLogging::GetLogsPrefix()
{
    LogSection settings(m_csSettings);
    return m_szLogsPrefix;
}

std::wstring KVXLogging::GetLogFileName()
{
    LogSection settings(m_csSettings);
    return m_pMainLog ? std::wstring(m_pMainLog->GetLogFileName()) : std::wstring();
}

CLogFile *KVXLogging::GetMainLogFile()
{
    LogSection settings(m_csSettings);
    return m_pMainLog;
}
