// The crash dumper: a fault on a thread of a child leaves one dump in the log folder; DbgHelp is
// only taken by full path.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "ChildProcess.h"
#include "Logging/KVXLogging.h"
#include "Mapi/CCrashDumper.h"
#include "TempDir.h"

namespace Korvex::Test::CCrashDumperTest {
namespace {

using Mapi::CCrashDumper;

// Gives the bare names of the dumps in a folder, so that two calls can be compared by set
// difference. The folder is joined to the pattern as it is and must therefore end in a backslash.
// A folder without dumps, or one that does not exist, gives an empty set.
std::set<std::wstring> DumpFiles(const std::wstring &folder)
{
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"*.dmp").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        // FindFirstFileW has already filled in the first match, so the name is taken before the
        // next one is asked for.
        do {
            names.insert(found.cFileName);
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return names;
}

std::wstring CoresFolder()
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW ends its path with a backslash, so the name can follow directly.
    return std::wstring(temp) + L"kvx-cores";
}

// The child runs from its folder of modules without debug information, which DbgHelp would
// otherwise read for minutes while it writes the dump.
TEST(CCrashDumper, AFaultOnAThreadLeavesOneDumpInTheLogFolder)
{
    ASSERT_TRUE(g_logger.CreateLogsDir());
    const std::wstring logs = g_logger.GetLogsDir();
    // An empty folder left by an earlier run would make the last check of this test fail.
    // RemoveDirectoryW takes away empty folders only.
    RemoveDirectoryW(CoresFolder().c_str());
    // Taken before the child starts, so that dumps of earlier runs are not counted as its own.
    const std::set<std::wstring> before = DumpFiles(logs);
    const ProcessResult run = RunProgram(BinDir() + L"\\crash_child\\kvx_crash_child.exe", {}, 240000,
                                          BinDir() + L"\\crash_child");
    EXPECT_TRUE(run.finished);
    std::set<std::wstring> added;
    for (const std::wstring &name : DumpFiles(logs)) {
        if (!before.count(name)) {
            added.insert(name);
        }
    }
    // An assertion that ends the test, because the next line dereferences begin(), which an empty
    // set does not allow.
    ASSERT_EQ(1u, added.size());
    const std::wstring name = *added.begin();
    // regex_match wants the whole name to fit, for example
    // kvx-12345678-123456.123-kvx_crash_child.exe-4711-crash-0001.dmp. The fixed 0001 also shows
    // that this was the first dump of its process.
    EXPECT_TRUE(std::regex_match(name, std::wregex(L"kvx-\\d{8}-\\d{6}\\.\\d{3}-kvx_crash_child\\.exe-\\d+-crash-0001\\.dmp")))
        << name;
    std::ifstream dump(std::filesystem::path(logs + name), std::ios::binary);
    // A minidump file starts with the four characters MDMP. The zeros make a file that is too
    // short compare as different.
    char magic[4] = {};
    dump.read(magic, 4);
    EXPECT_EQ(std::string("MDMP"), std::string(magic, 4));
    // Windows does not delete a file while a handle that does not share deletion is open on it, so
    // the stream is closed before DeleteFileW.
    dump.close();
    // GetFileAttributesW answers this for a path that does not exist: the fault must not have
    // created the folder.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(CoresFolder().c_str()));
    DeleteFileW((logs + name).c_str());
}

// The install folder as a value of HKLM\Software\Korvex, put back at the end.
class InstallDirectory {
public:
    // Reads the old value before it overwrites it, and keeps the key open for the destructor. The
    // size written counts bytes with the terminator, so an empty text is stored as 2 bytes.
    explicit InstallDirectory(const std::wstring &value)
    {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Korvex", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key,
                        nullptr);
        DWORD size = sizeof m_old;
        m_hadOld = RegQueryValueExW(m_key, L"InstallDirectory", nullptr, nullptr, reinterpret_cast<BYTE *>(m_old),
                                    &size) == ERROR_SUCCESS;
        RegSetValueExW(m_key, L"InstallDirectory", 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    ~InstallDirectory()
    {
        if (m_hadOld) {
            RegSetValueExW(m_key, L"InstallDirectory", 0, REG_SZ, reinterpret_cast<const BYTE *>(m_old),
                           static_cast<DWORD>((wcslen(m_old) + 1) * sizeof(wchar_t)));
        } else {
            // There was no value before, so none may stay behind; an empty one would not be the
            // same state.
            RegDeleteValueW(m_key, L"InstallDirectory");
        }
        RegCloseKey(m_key);
    }

private:
    HKEY m_key = nullptr;
    bool m_hadOld = false;
    // Filled with zeros, so that wcslen finds the end of a shorter text even if the registry data
    // was stored without a terminator.
    wchar_t m_old[MAX_PATH + 1] = {};
};

// Each row sets the install folder and asks for the path. A missing backslash is added; a folder
// without the DLL, a relative folder and an empty text all lead to the copy in the system
// directory.
TEST(CCrashDumper, DbgHelpIsTakenByFullPathOnly)
{
    TempDir dir;
    const std::wstring folder = dir.Path().wstring();
    CreateDirectoryW((folder + L"\\beside").c_str(), nullptr);
    // This is the path that joining the folder of the second row without a backslash would give.
    // The file exists, so a mere check for existence would accept it. The unnamed stream is closed
    // at the end of the statement.
    std::ofstream(std::filesystem::path(folder + L"\\besideDBGHELP.DLL")) << "planted";
    std::ofstream(std::filesystem::path(folder + L"\\beside\\DBGHELP.DLL")) << "product";
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring systemDbgHelp = std::wstring(system) + L"\\DBGHELP.DLL";
    const struct {
        std::wstring value;
        std::wstring expected;
    } cases[] = {
        {folder + L"\\beside\\", folder + L"\\beside\\DBGHELP.DLL"},
        {folder + L"\\beside", folder + L"\\beside\\DBGHELP.DLL"},
        {folder + L"\\nothing\\", systemDbgHelp},
        {L"beside\\", systemDbgHelp},
        {L"", systemDbgHelp},
    };
    for (const auto &c : cases) {
        // Lives for one pass of the loop, so the former value is back before the next row is set.
        InstallDirectory install(c.value);
        EXPECT_EQ(c.expected, CCrashDumper::DbgHelpPath()) << c.value;
        EXPECT_NE(folder + L"\\besideDBGHELP.DLL", CCrashDumper::DbgHelpPath());
    }
}

// The structure starts as zeros, so a failed query gives 0 instead of a random value.
DWORD ProtectionOf(const BYTE *at)
{
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(at, &info, sizeof info);
    return info.Protect;
}

// Code in memory that is kernel32's own (no other program hooked it): the dumper in an Outlook 2007
// or later calls SetUnhandledExceptionFilter as it is, and never writes into that code.
TEST(CCrashDumper, AnUnhookedSetUnhandledExceptionFilterIsCalledAsItIs)
{
    HKEY curVer = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Outlook.Application\\CurVer", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &curVer, nullptr));
    const wchar_t version[] = L"Outlook.Application.16";
    // The null name means the default value of the key. sizeof counts the bytes of the array with
    // its terminator.
    RegSetValueExW(curVer, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(version), sizeof version);
    RegCloseKey(curVer);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const BYTE *code = reinterpret_cast<const BYTE *>(GetProcAddress(kernel, "SetUnhandledExceptionFilter"));
    ASSERT_NE(nullptr, code);
    BYTE before[16];
    memcpy(before, code, sizeof before);
    const DWORD protection = ProtectionOf(code);
    // The filter can be read only by replacing it: the call returns the one set before, which the
    // next line puts back.
    LPTOP_LEVEL_EXCEPTION_FILTER prior = SetUnhandledExceptionFilter(nullptr);
    SetUnhandledExceptionFilter(prior);

    CCrashDumper::Instantiate();
    LPTOP_LEVEL_EXCEPTION_FILTER installed = SetUnhandledExceptionFilter(prior);
    // Puts the dumper's filter back, so that Uninstantiate starts from the state that Instantiate
    // left.
    SetUnhandledExceptionFilter(installed);
    EXPECT_EQ(&CCrashDumper::Filter, installed);
    EXPECT_EQ(0, memcmp(before, code, sizeof before));
    EXPECT_EQ(protection, ProtectionOf(code));
    CCrashDumper::Uninstantiate();

    // Passing the earlier filter reads the current one and leaves the process with the earlier one
    // even when the check fails.
    EXPECT_EQ(prior, SetUnhandledExceptionFilter(prior));
    EXPECT_EQ(0, memcmp(before, code, sizeof before));
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Outlook.Application");
}

}  // namespace
}  // namespace Korvex::Test::CCrashDumperTest
