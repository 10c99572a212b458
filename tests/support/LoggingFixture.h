// Tests of the logger: each starts the process-wide logger afresh with its log folder in a
// temporary folder (through HKCU\Software\Korvex\Logging) and reads the files it writes.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Logging/LoggerTestSeam.h"
#include "Logging/TraceVarArgs.h"
#include "RegistrySandbox.h"
#include "TempDir.h"

namespace Korvex::Test {

struct LogValue {
    const wchar_t *name;
    DWORD value;
};

inline const wchar_t kLoggingKey[] = L"Software\\Korvex\\Logging";

// The whole file as text, without its byte-order mark (false when it has none).
inline std::string ReadFileBytes(const std::wstring &path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty()) {
        ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    }
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

inline std::wstring FromUtf8(const std::string &bytes)
{
    if (bytes.empty()) {
        return std::wstring();
    }
    int chars = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), chars);
    return text;
}

// The lines of a log file as written (split at CR LF), the byte-order mark removed.
inline std::vector<std::wstring> ReadLogLines(const std::wstring &path)
{
    std::string bytes = ReadFileBytes(path);
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        bytes.erase(0, 3);
    }
    std::wstring text = FromUtf8(bytes);
    std::vector<std::wstring> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(L"\r\n", at);
        if (end == std::wstring::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// A file-name pattern with "*" and "?", without regard to case.
inline bool WildcardMatch(const wchar_t *pattern, const wchar_t *name)
{
    if (*pattern == L'\0') {
        return *name == L'\0';
    }
    if (*pattern == L'*') {
        for (const wchar_t *rest = name;; ++rest) {
            if (WildcardMatch(pattern + 1, rest)) {
                return true;
            }
            if (*rest == L'\0') {
                return false;
            }
        }
    }
    return *name != L'\0' && (*pattern == L'?' || towlower(*pattern) == towlower(*name)) &&
           WildcardMatch(pattern + 1, name + 1);
}

// The files of the folder whose names match the pattern, in name order.
inline std::vector<std::wstring> FilesMatching(const std::wstring &folder, const std::wstring &pattern)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && WildcardMatch(pattern.c_str(), found.cFileName)) {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// The text of a main-log line after its prefix ("... [OTH MAIN     1A4] "), TABs of the
// indentation included; the line itself when it has no prefix.
inline std::wstring AfterPrefix(const std::wstring &line)
{
    size_t bracket = line.find(L"] ");
    size_t star = line.find(L"]*");
    size_t at = bracket < star ? bracket : star;
    return at == std::wstring::npos ? line : line.substr(at + 2);
}

// The text of a summary line after "|||... ||| ".
inline std::wstring AfterSummaryPrefix(const std::wstring &line)
{
    size_t first = line.find(L"|||");
    size_t second = first == std::wstring::npos ? first : line.find(L"||| ", first + 3);
    return second == std::wstring::npos ? line : line.substr(second + 4);
}

inline std::wstring Hex4(DWORD value)
{
    wchar_t text[16];
    swprintf(text, 16, L"%4X", static_cast<unsigned>(value));
    return text;
}

class LoggingTest : public testing::Test {
protected:
    void SetUp() override { Start({}); }
    void TearDown() override
    {
        Util::LoggerTestSeam::Reset();
        Util::LoggerTestSeam::FreezeClock(false);
    }

    // Writes the Logging key (Enabled 1 and the file name in the temporary folder unless the
    // values say otherwise), starts the logger afresh, and registers this thread by opening a
    // block that logs nothing.
    void Start(const std::vector<LogValue> &values, bool registerThread = true, const std::wstring &prefix = L"kvx")
    {
        Util::LoggerTestSeam::Reset();
        RegistrySandbox::Clean();
        // A folder of its own for every start: two starts in one millisecond give equal names.
        m_base = m_dir.Path() / (L"run" + std::to_wstring(++m_starts));
        CreateDirectoryW(m_base.c_str(), nullptr);
        RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, L"Enabled", 1);
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kLoggingKey, L"FileName", m_base.wstring() + L"\\" + prefix);
        for (const LogValue &value : values) {
            RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, value.name, value.value);
        }
        if (registerThread) {
            CLogBlock start(0, 0, L"start", L"");
        }
    }

    std::wstring LogDir() const { return (m_base / L"KVXLogs").wstring() + L"\\"; }
    std::wstring MainLogPath() const { return g_logger.GetLogFileName(); }

    // The lines of the main log after its header.
    std::vector<std::wstring> MainLines() const { return WithoutHeader(ReadLogLines(MainLogPath())); }
    std::vector<std::wstring> SummaryLines() const
    {
        std::vector<std::wstring> files = FilesMatching(LogDir(), L"*-SUMMARY.log");
        return files.empty() ? std::vector<std::wstring>() : WithoutHeader(ReadLogLines(LogDir() + files.front()));
    }
    // The main log's lines that are not empty, after their prefix.
    std::vector<std::wstring> MainTexts() const
    {
        std::vector<std::wstring> texts;
        for (const std::wstring &line : MainLines()) {
            if (!line.empty()) {
                texts.push_back(AfterPrefix(line));
            }
        }
        return texts;
    }

    static std::vector<std::wstring> WithoutHeader(const std::vector<std::wstring> &lines)
    {
        std::vector<std::wstring> rest;
        size_t i = 0;
        while (i < lines.size() && lines[i].rfind(L"|||", 0) == 0) {
            ++i;
        }
        rest.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
        return rest;
    }

    static void Comment(const wchar_t *text, DWORD area = Util::LogBits::AreaGeneral,
                        DWORD level = Util::LogBits::General)
    {
        TraceVarArgs(true, false, area, level, nullptr, nullptr, 0, false)(L"%s", text);
    }

    TempDir m_dir;
    std::filesystem::path m_base;
    int m_starts = 0;
};

}  // namespace Korvex::Test
