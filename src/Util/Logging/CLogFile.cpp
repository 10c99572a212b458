#include "Logging/CLogFile.h"

#include <cwchar>
#include <string>

#include "Logging/CPerThreadLogData.h"
#include "Logging/KVXLogging.h"
#include "Logging/LogSection.h"

using Korvex::Util::LogSection;

long CLogFile::m_nLogNum = 0;

namespace {

const BYTE kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

std::wstring ExecutableFileName()
{
    wchar_t path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring full(path, length <= MAX_PATH ? length : 0);
    size_t slash = full.find_last_of(L'\\');
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

std::wstring WithoutTrailingSpaces(const wchar_t *name)
{
    std::wstring text(name);
    size_t last = text.find_last_not_of(L' ');
    return last == std::wstring::npos ? std::wstring() : text.substr(0, last + 1);
}

}  // namespace

CLogFile::CLogFile(int perThread, int summary) : CLogFile(perThread, summary, g_logger)
{
}

CLogFile::CLogFile(int perThread, int summary, KVXLogging &owner)
    : m_owner(owner), m_nPerThread(perThread), m_nSummary(summary)
{
    InitializeCriticalSection(&m_cs);
    InterlockedIncrement(&m_nLogNum);
}

CLogFile::~CLogFile()
{
    CloseLog();
    DeleteCriticalSection(&m_cs);
}

void CLogFile::SetLogFileName(const wchar_t *name)
{
    wcsncpy(m_szFileName, name ? name : L"", cchFileName);
    m_szFileName[cchFileName] = L'\0';
}

bool CLogFile::BuildFileName()
{
    CPerThreadLogData *data = m_owner.GetPerThreadLogData();
    if ((m_nPerThread || m_owner.m_bMigration) && !data) {
        return false;
    }
    SYSTEMTIME time = m_owner.m_stConstructed;
    if (m_nPerThread) {
        GetLocalTime(&time);
    }
    if (m_suffix.empty()) {
        if (m_nSummary) {
            m_suffix = L"-SUMMARY";
        } else if (m_owner.m_bMigration) {
            m_suffix = data->m_szSuffix[0] ? std::wstring(L" ") + data->m_szSuffix : std::wstring();
        } else if (m_nPerThread) {
            m_suffix = L"-" + WithoutTrailingSpaces(data->GetThreadName());
            if (data->m_szSuffix[0]) {
                m_suffix += std::wstring(L"-") + data->m_szSuffix;
            }
        }
    }
    wchar_t name[cchFileName + 1] = {};
    int written = 0;
    if (m_owner.m_bMigration) {
        written = _snwprintf(name, cchFileName, L"%s%04d%02d%02d-%02d%02d%02d.%03d %d migrate%s.log",
                             m_owner.m_szLogsDir, time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
                             time.wSecond, time.wMilliseconds, static_cast<int>(GetCurrentProcessId()),
                             m_suffix.c_str());
    } else {
        std::wstring prefix = m_owner.m_szLogsPrefix[0] ? std::wstring(m_owner.m_szLogsPrefix) + L"-" : L"";
        written = _snwprintf(name, cchFileName, L"%s%s%04d%02d%02d-%02d%02d%02d.%03d-%s-%d%s.log",
                             m_owner.m_szLogsDir, prefix.c_str(), time.wYear, time.wMonth, time.wDay, time.wHour,
                             time.wMinute, time.wSecond, time.wMilliseconds, ExecutableFileName().c_str(),
                             static_cast<int>(GetCurrentProcessId()), m_suffix.c_str());
    }
    if (written < 0 || written >= static_cast<int>(cchFileName)) {
        return false;
    }
    SetLogFileName(name);
    return true;
}

int CLogFile::OpenLog(int truncate)
{
    LogSection guard(m_cs);
    if (IsOpen()) {
        return 1;
    }
    if (!m_owner.EnsureLogsDir()) {
        return 0;
    }
    if (!m_szFileName[0] && !BuildFileName()) {
        return 0;
    }
    // Append-only, so that every writer of the shared summary log writes at its end.
    DWORD access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE | (truncate ? GENERIC_WRITE : 0);
    HANDLE file = CreateFileW(m_szFileName, access, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    if (truncate) {
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    m_hFile = file;
    m_ullBytesWritten = static_cast<ULONGLONG>(size.QuadPart);
    // A file that is new, or that holds nothing yet (truncated, or left empty by a writer that
    // ended early), starts with the byte-order mark and the header; content already there is
    // never marked again.
    if (m_ullBytesWritten == 0) {
        WriteStart();
    }
    return 1;
}

void CLogFile::WriteStart()
{
    WriteRaw(kByteOrderMark, sizeof(kByteOrderMark));
    const std::wstring &header = m_owner.m_header;
    if (header.empty()) {
        return;
    }
    int bytes = WideCharToMultiByte(CP_UTF8, 0, header.data(), static_cast<int>(header.size()), nullptr, 0,
                                    nullptr, nullptr);
    if (bytes <= 0) {
        return;
    }
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, header.data(), static_cast<int>(header.size()), utf8.data(), bytes, nullptr,
                        nullptr);
    WriteRaw(reinterpret_cast<const BYTE *>(utf8.data()), static_cast<DWORD>(utf8.size()));
}

bool CLogFile::WriteRaw(const BYTE *bytes, DWORD length)
{
    while (length > 0) {
        DWORD written = 0;
        if (!WriteFile(m_hFile, bytes, length, &written, nullptr) || written == 0) {
            return false;
        }
        m_ullBytesWritten += written;
        bytes += written;
        length -= written;
    }
    return true;
}

void CLogFile::WriteBytes(const BYTE *bytes, DWORD length)
{
    if (!bytes || length == 0) {
        return;
    }
    LogSection guard(m_cs);
    if (!IsOpen() && !OpenLog(0)) {
        return;
    }
    const ULONGLONG maximum = m_owner.GetMaxFileSize();
    if (m_owner.EnabledRoll() && maximum != 0 && m_ullBytesWritten + length > maximum) {
        RollLog();
        if (!IsOpen()) {
            return;
        }
    }
    WriteRaw(bytes, length);
}

const BYTE *CLogFile::RemoveThreadLane(const BYTE *bytes, DWORD &length) const
{
    if (!bytes || length == 0) {
        return bytes;
    }
    while (length > 0 && *bytes == '\t') {
        ++bytes;
        --length;
    }
    return bytes;
}

void CLogFile::WriteLineBuf(const wchar_t *line, size_t length)
{
    DWORD bytes = m_owner.UTF16ToUTF8(line, length);
    const BYTE *start = reinterpret_cast<const BYTE *>(m_owner.Utf8Buffer());
    if (m_nPerThread) {
        start = RemoveThreadLane(start, bytes);
    }
    WriteBytes(start, bytes);
}

void CLogFile::RollLog()
{
    LogSection guard(m_cs);
    CloseLog();
    std::wstring name = m_szFileName;
    if (name.empty()) {
        return;
    }
    size_t dot = name.find_last_of(L'.');
    size_t slash = name.find_last_of(L'\\');
    std::wstring base = (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
                            ? name.substr(0, dot)
                            : name;
    std::wstring backup;
    if (m_owner.KeepMultipleBaks()) {
        backup = base + L" bak_" + std::to_wstring(m_nRollCount++) + L".log";
    } else {
        backup = base + L" bak.log";
    }
    wcsncpy(m_szBackupName, backup.c_str(), cchFileName);
    m_szBackupName[cchFileName] = L'\0';
    int truncate = 0;
    if (!MoveFileExW(name.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        CopyFileW(name.c_str(), backup.c_str(), FALSE);
        truncate = 1;
    }
    m_owner.DeleteOldLogfiles(m_owner.GetMaxFileSize());
    OpenLog(truncate);
}

void CLogFile::CloseLog()
{
    LogSection guard(m_cs);
    if (IsOpen()) {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
}
