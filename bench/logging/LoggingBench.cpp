// Costs of the logger as the rest of the system meets them:
//   - a statement while logging is off (goal: under 100 ns), and a function block likewise;
//   - an enabled comment line, written by one thread and by four at once;
//   - an error line, which goes to the main log and to the summary log (opened and closed per line).
// Logs go to a temporary folder through HKCU\Software\Korvex\Logging; the values it sets are put
// back (or the key removed) when it ends.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Logging/CLogBlock.h"
#include "Logging/KVXLogging.h"
#include "Logging/LoggerTestSeam.h"
#include "Logging/TraceVarArgs.h"

namespace {

namespace LogBits = Korvex::Util::LogBits;
const wchar_t kLoggingKey[] = L"Software\\Korvex\\Logging";

using Clock = std::chrono::steady_clock;

double NanosecondsSince(Clock::time_point start)
{
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// Keeps the user's Logging key as it was.
class LoggingKey {
public:
    LoggingKey()
    {
        HKEY key = nullptr;
        m_existed = RegOpenKeyExW(HKEY_CURRENT_USER, kLoggingKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
        if (m_existed) {
            Save(key, L"Enabled", m_enabled);
            Save(key, L"FileName", m_fileName);
            RegCloseKey(key);
        }
    }
    ~LoggingKey()
    {
        if (!m_existed) {
            RegDeleteTreeW(HKEY_CURRENT_USER, kLoggingKey);
            return;
        }
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kLoggingKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            Restore(key, L"Enabled", m_enabled);
            Restore(key, L"FileName", m_fileName);
            RegCloseKey(key);
        }
    }
    void Set(const std::wstring &fileName)
    {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, kLoggingKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
        DWORD one = 1;
        RegSetValueExW(key, L"Enabled", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), sizeof(one));
        RegSetValueExW(key, L"FileName", 0, REG_SZ, reinterpret_cast<const BYTE *>(fileName.c_str()),
                       static_cast<DWORD>((fileName.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

private:
    struct Saved {
        bool present = false;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    static void Save(HKEY key, const wchar_t *name, Saved &saved)
    {
        DWORD size = 0;
        if (RegQueryValueExW(key, name, nullptr, &saved.type, nullptr, &size) != ERROR_SUCCESS) {
            return;
        }
        saved.data.resize(size);
        saved.present = RegQueryValueExW(key, name, nullptr, &saved.type, saved.data.data(), &size) == ERROR_SUCCESS;
    }
    static void Restore(HKEY key, const wchar_t *name, const Saved &saved)
    {
        if (!saved.present) {
            RegDeleteValueW(key, name);
            return;
        }
        RegSetValueExW(key, name, 0, saved.type, saved.data.data(), static_cast<DWORD>(saved.data.size()));
    }

    bool m_existed = false;
    Saved m_enabled;
    Saved m_fileName;
};

void Comment(int value)
{
    TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(
        L"a comment line of ordinary length with a number %d and a little text after it", value);
}

double CommentLines(int threads, int linesPerThread)
{
    std::vector<std::thread> workers;
    Clock::time_point start = Clock::now();
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([linesPerThread] {
            g_logger.SetThreadName(L"BENCHTHR", 1, 0, 0, L"");
            for (int i = 0; i < linesPerThread; ++i) {
                Comment(i);
            }
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    return NanosecondsSince(start) / (static_cast<double>(threads) * linesPerThread);
}

}  // namespace

int wmain()
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   (L"kvx-logging-bench-" + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    {
        LoggingKey key;
        key.Set((folder / L"kvx").wstring());
        g_logger.SetThreadName(L"BENCHMAI", 1, 0, 0, L"");
        { CLogBlock first(LogBits::AreaGeneral, LogBits::FnInternal, L"Bench::Start", L""); }

        g_logger.EnableLogging(0);
        const int disabledCount = 10000000;
        Clock::time_point start = Clock::now();
        for (int i = 0; i < disabledCount; ++i) {
            Comment(i);
        }
        const double disabledStatement = NanosecondsSince(start) / disabledCount;
        start = Clock::now();
        for (int i = 0; i < disabledCount / 10; ++i) {
            CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, L"Bench::Disabled", std::wstring());
        }
        const double disabledBlock = NanosecondsSince(start) / (disabledCount / 10);
        g_logger.EnableLogging(1);

        const double oneThread = CommentLines(1, 100000);
        const double fourThreads = CommentLines(4, 25000);

        const int errorCount = 2000;
        start = Clock::now();
        for (int i = 0; i < errorCount; ++i) {
            TraceVarArgs(true, true, 0, LogBits::Error, L"src\\Bench\\Bench.cpp", L"Bench::Errors", __LINE__, false)(
                L"an error line %d", i);
        }
        const double errorLine = NanosecondsSince(start) / errorCount;

        std::printf("disabled statement:             %8.1f ns   (goal < 100 ns)\n", disabledStatement);
        std::printf("disabled function block:        %8.1f ns\n", disabledBlock);
        std::printf("comment line, 1 thread:         %8.2f us/line  (%.0f lines/s)\n", oneThread / 1000.0,
                    1e9 / oneThread);
        std::printf("comment line, 4 threads:        %8.2f us/line  (%.0f lines/s all threads)\n", fourThreads / 1000.0,
                    1e9 / fourThreads);
        std::printf("error line (main + summary):    %8.2f us/line\n", errorLine / 1000.0);
        // Close the files so that the folder can go.
        Korvex::Util::LoggerTestSeam::Reset();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
