// Log files: names, the summary log shared by processes, roll-over, clean-up of the folder.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Environment/OutlookRegistry.h"
#include "Logging/CLogFile.h"
#include "LoggingFixture.h"
#include "Logging/SharedSummaryName.h"

namespace {

using namespace Korvex::Test;
namespace LogBits = Korvex::Util::LogBits;

// Checks the log files on disk: their names, several processes writing at once, roll-over at the
// maximum size and the removal of old files. The tests write through g_logger, then read the
// folder back and compare names, bytes or lines. Where a second process is needed, the test
// program is started again in one of the child roles defined here, and has ended before its files
// are read. Start gives a test or a single case its own settings and a folder without the logs of
// the case before.
constexpr ULONGLONG kMB = 1ULL << 20;

std::wstring Pid(DWORD pid = GetCurrentProcessId())
{
    return std::to_wstring(pid);
}

// The search goes on one character after the start of the last hit, so overlapping hits count as
// well: "aa" is found twice in "aaa".
size_t Count(const std::wstring &text, const std::wstring &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Creates a file that was last written the given number of hours ago. The ASSERT needs a void
// function and leaves only this helper, not the calling test.
void WriteFileOfSize(const std::wstring &path, size_t size, int ageHours)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << path;
    std::string bytes(size, 'x');
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // FILETIME holds its 64-bit time in two halves. Joining them lets the subtraction borrow from
    // the high half.
    ULARGE_INTEGER time{};
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    // The time counts steps of 100 ns, and 36,000,000,000 of them make an hour. The cast comes
    // first so that the product is computed in 64 bits; 240 hours would not fit into 32.
    time.QuadPart -= static_cast<ULONGLONG>(ageHours) * 36000000000ULL;
    FILETIME stamp{time.LowPart, time.HighPart};
    // Must come after WriteFile, which would set the time of the last write to now. The creation
    // time stays that of the test run.
    SetFileTime(file, nullptr, nullptr, &stamp);
    CloseHandle(file);
}

bool Exists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class LogFiles : public LoggingTest {};

TEST_F(LogFiles, TheMainLogIsNamedByPrefixStartTimeExecutableAndProcess)
{
    struct Case {
        const wchar_t *prefix;
        std::wstring pattern;
    };
    // An empty prefix also drops the hyphen after it, so the name then begins with the date.
    const Case cases[] = {
        {L"kvx", L"kvx-\\d{8}-\\d{6}\\.\\d{3}-util_test\\.exe-" + Pid() + L"\\.log"},
        {L"", L"\\d{8}-\\d{6}\\.\\d{3}-util_test\\.exe-" + Pid() + L"\\.log"},
    };
    for (const Case &c : cases) {
        Start({}, true, c.prefix);
        Comment(L"x");
        std::vector<std::wstring> files = FilesMatching(LogDir(), L"*.log");
        ASSERT_EQ(1u, files.size());
        // regex_match has to cover the whole name, so extra characters at either end fail the
        // test.
        EXPECT_TRUE(std::regex_match(files[0], std::wregex(c.pattern))) << files[0];
        EXPECT_EQ(LogDir() + files[0], g_logger.GetLogFileName());
        EXPECT_EQ(LogDir(), g_logger.GetLogsDir());
        EXPECT_EQ(c.prefix, g_logger.GetLogsPrefix());
    }
}

TEST_F(LogFiles, AThreadWithItsOwnFileWritesItWithoutLanes)
{
    std::thread([] {
        // Registers the thread before it asks for a file of its own, so the later request has no
        // effect; the last check of the test finds no OWNFILE1 file.
        g_logger.AddThread();
        g_logger.SetThreadName(L"OWNFILE1", 1, 0, 1, L"ignored: the thread was registered already");
    }).join();
    std::thread([] {
        g_logger.SetThreadName(L"OWNFILE2", 1, 0, 1, L"part");
        Comment(L"in its own file");
    }).join();
    std::vector<std::wstring> own = FilesMatching(LogDir(), L"*-OWNFILE2-part.log");
    ASSERT_EQ(1u, own.size());
    std::vector<std::wstring> lines = WithoutHeader(ReadLogLines(LogDir() + own[0]));
    ASSERT_EQ(1u, lines.size());
    // Only one space may stand between the closing bracket and the text, which shows that no lanes
    // or tabs were written.
    EXPECT_TRUE(std::regex_match(lines[0], std::wregex(L"\\d{2}-.* \\[OTH OWNFILE2 [ 0-9A-F]{4}\\] in its own file")))
        << lines[0];
    EXPECT_TRUE(FilesMatching(LogDir(), L"*OWNFILE1*").empty());
}

TEST_F(LogFiles, AReopenedLogIsContinuedWithoutASecondMarkOrHeader)
{
    Comment(L"before");
    // Closes the file but leaves the logger as it is, so the next comment has to open the same
    // file again.
    g_logger.GetMainLogFile()->CloseLog();
    Comment(L"after");
    std::string bytes = ReadFileBytes(MainLogPath());
    // rfind from position 0 can only match at the very start, so this means "begins with the
    // mark". The next search starts at byte 3, just behind the mark's three bytes, and must find
    // no other.
    EXPECT_EQ(0u, bytes.rfind("\xEF\xBB\xBF", 0));
    EXPECT_EQ(std::string::npos, bytes.find("\xEF\xBB\xBF", 3));
    EXPECT_EQ(1u, Count(FromUtf8(bytes), L"|||Client Path:"));
    EXPECT_EQ((std::vector<std::wstring>{L"before", L"after"}), MainTexts());
}

KVX_CHILD_ROLE(log_summary_errors)
{
    // The child gets a thread name but no file of its own, so its lines go to its main log and the
    // shared summary.
    g_logger.SetThreadName(L"CHILDLOG", 1, 0, 0, L"");
    for (int i = 0; i < 20; ++i) {
        TraceVarArgs(true, true, 0, LogBits::Error, L"child.cpp", L"Child", i + 1, false)(L"child %s line %d",
                                                                                          args.at(0).c_str(), i);
    }
    return 0;
}

TEST_F(LogFiles, ProcessesRunningAtOnceShareOneSummaryLogWithOneHeader)
{
    // Written before the children start, so the summary log already exists, under the process id
    // of the parent, when they look for it.
    TraceVarArgs(true, true, 0, LogBits::Error, L"parent.cpp", L"Parent", 1, false)(L"parent first");
    // Each thread writes only its own element, and the joins come before the reading. The -1 keeps
    // a child that never ran from passing as a success.
    int results[2] = {-1, -1};
    std::thread first([&] { results[0] = RunChild("log_summary_errors", {L"A"}); });
    std::thread second([&] { results[1] = RunChild("log_summary_errors", {L"B"}); });
    first.join();
    second.join();
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(0, results[1]);
    TraceVarArgs(true, true, 0, LogBits::Error, L"parent.cpp", L"Parent", 2, false)(L"parent last");

    std::vector<std::wstring> files = FilesMatching(LogDir(), L"*-SUMMARY.log");
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(std::regex_match(files[0], std::wregex(L"kvx-\\d{8}-\\d{6}\\.\\d{3}-util_test\\.exe-" + Pid() +
                                                         L"-SUMMARY\\.log")))
        << files[0];
    std::string bytes = ReadFileBytes(LogDir() + files[0]);
    EXPECT_EQ(0u, bytes.rfind("\xEF\xBB\xBF", 0));
    EXPECT_EQ(std::string::npos, bytes.find("\xEF\xBB\xBF", 3));
    std::wstring text = FromUtf8(bytes);
    EXPECT_EQ(1u, Count(text, L"|||Client Path:"));
    // All twenty lines of both children must be there, so neither process may overwrite what the
    // other appended.
    EXPECT_EQ(20u, Count(text, L"child A line"));
    EXPECT_EQ(20u, Count(text, L"child B line"));
    std::vector<std::wstring> lines = SummaryLines();
    ASSERT_FALSE(lines.empty());
    // The parent wrote once before the children started and once after both had ended, so its
    // lines must enclose theirs.
    EXPECT_NE(std::wstring::npos, lines.front().find(L"parent first"));
    EXPECT_NE(std::wstring::npos, lines.back().find(L"parent last"));
    // Each child writes its own main log.
    EXPECT_EQ(3u, FilesMatching(LogDir(), L"*.log").size() - 1);
}

TEST_F(LogFiles, TheFirstSummaryLineAfterAllWritersHaveGoneStartsANewSummaryLog)
{
    // The child is the only writer and is gone when RunChild returns. The parent has written no
    // summary line yet, so nothing keeps the child's summary log in use.
    EXPECT_EQ(0, RunChild("log_summary_errors", {L"alone"}));
    TraceVarArgs(true, true, 0, LogBits::Error, L"parent.cpp", L"Parent", 1, false)(L"parent after");
    std::vector<std::wstring> files = FilesMatching(LogDir(), L"*-SUMMARY.log");
    ASSERT_EQ(2u, files.size());
    size_t own = 0;
    for (const std::wstring &file : files) {
        own += file.find(L"-" + Pid() + L"-SUMMARY.log") != std::wstring::npos ? 1 : 0;
    }
    // Of the two summary logs one carries the parent's process id; the other was left by the
    // child.
    EXPECT_EQ(1u, own);
}

TEST_F(LogFiles, TheSharedNameIsKeptPerUserSessionAndFolderForTheUserAlone)
{
    // All three stay open until the end of the test. A named mapping lives only as long as a
    // handle to it is open, and the access check below opens it by name once more.
    Korvex::Util::SharedSummaryName writer;
    Korvex::Util::SharedSummaryName reader;
    Korvex::Util::SharedSummaryName elsewhere;
    ASSERT_TRUE(writer.Open(LogDir()));
    writer.Write(L"C:\\logs\\kvx-SUMMARY.log");
    ASSERT_TRUE(reader.Open(LogDir()));
    EXPECT_EQ(L"C:\\logs\\kvx-SUMMARY.log", reader.Read());
    // Another folder gives another object, so the name written for the first folder does not
    // appear here.
    ASSERT_TRUE(elsewhere.Open(LogDir() + L"other\\"));
    EXPECT_EQ(L"", elsewhere.Read());

    // The case of the folder does not matter, as Windows paths ignore it, but another user
    // identifier gives another name.
    EXPECT_EQ(Korvex::Util::SharedSummaryName::ObjectName(L"S-1-5-21-1", L"C:\\Logs\\"),
              Korvex::Util::SharedSummaryName::ObjectName(L"S-1-5-21-1", L"c:\\logs\\"));
    EXPECT_NE(Korvex::Util::SharedSummaryName::ObjectName(L"S-1-5-21-1", L"C:\\Logs\\"),
              Korvex::Util::SharedSummaryName::ObjectName(L"S-1-5-21-2", L"C:\\Logs\\"));
    // The Local prefix places the object in the namespace of the session, which makes the name one
    // per session.
    EXPECT_EQ(0u, Korvex::Util::SharedSummaryName::ObjectName(L"S-1-5-21-1", L"C:\\Logs\\").rfind(L"Local\\", 0));

    // Its access list admits the current user only.
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE userBuffer[256] = {};
    DWORD size = sizeof(userBuffer);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBuffer, size, &size));
    CloseHandle(token);
    // The identifier lies inside userBuffer, so the buffer has to live until the last comparison.
    PSID user = reinterpret_cast<TOKEN_USER *>(userBuffer)->User.Sid;
    wchar_t *sidText = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(user, &sidText));
    std::wstring name = Korvex::Util::SharedSummaryName::ObjectName(sidText, LogDir());
    LocalFree(sidText);
    // READ_CONTROL is enough to read the access list; the contents are not mapped.
    HANDLE mapping = OpenFileMappingW(READ_CONTROL, FALSE, name.c_str());
    ASSERT_NE(nullptr, mapping);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(mapping, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor));
    // An object without an access list would be open to everyone, so null is a failure and not an
    // empty list.
    ASSERT_NE(nullptr, dacl);
    EXPECT_EQ(1u, dacl->AceCount);
    void *ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    // SidStart is the first part of an identifier stored in the entry itself, so its address
    // serves as the identifier to compare.
    EXPECT_TRUE(EqualSid(user, &static_cast<ACCESS_ALLOWED_ACE *>(ace)->SidStart));
    // The access list and its entry point into this descriptor, so it is freed only after the last
    // look at them.
    LocalFree(descriptor);
    CloseHandle(mapping);
}

TEST_F(LogFiles, AnAbandonedSummaryLockIsTakenOverWithAWarning)
{
    std::thread([] {
        // Opens the mutex without creating it, so the logger must already hold a handle to it at
        // this point.
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"KORVEX_SUMMARY_LOG_SHAREDMEM_LOCK");
        ASSERT_NE(nullptr, mutex);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 10000));
        // Closing the handle does not release the mutex. The thread ends as its owner, and the
        // next one to wait is told that it was abandoned.
        CloseHandle(mutex);  // ends owning it
    }).join();
    TraceVarArgs(true, true, 0, LogBits::Error, L"x.cpp", L"F", 1, false)(L"after the crash");
    std::vector<std::wstring> lines = SummaryLines();
    // The message itself comes first and the warning about the takeover second, so the message
    // that met the abandoned lock is not lost.
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::wstring::npos, lines[0].find(L"after the crash"));
    EXPECT_NE(std::wstring::npos,
              lines[1].find(L"### WARNING ### The summary log lock was abandoned by a process that ended while holding "
                            L"it; taken over @ KorvexLogging#"));
}

struct RollCase {
    const char *name;
    DWORD keep;
    // Endings that follow the log's name without ".log", in the order of the roll-overs.
    std::vector<std::wstring> backups;
};

TEST_F(LogFiles, TheMainLogRollsOverPastItsMaximumSize)
{
    // With KeepLogging on, each roll-over adds a numbered backup. With it off there is a single
    // backup, which the second roll-over replaces.
    const RollCase cases[] = {
        {"numbered backups", 1, {L" bak_0.log", L" bak_1.log"}},
        {"one backup", 0, {L" bak.log"}},
    };
    for (const RollCase &c : cases) {
        SCOPED_TRACE(c.name);
        Start({{L"MaxFileSizeMB", 1}, {L"EnableRoll", 1}, {L"KeepLogging", c.keep}});
        CLogFile *file = g_logger.GetMainLogFile();
        ASSERT_NE(nullptr, file);
        std::string fill(static_cast<size_t>(kMB), 'x');
        // Each round fills the current file with its mark up to the limit and then rolls it, so
        // the last byte of a backup tells which round it came from.
        for (char mark : {'1', '2'}) {
            file->WriteBytes(reinterpret_cast<const BYTE *>("a"), 1);  // opens it, with the header
            // BytesWritten includes the mark and the header, so this is exactly what is left up to
            // 1 MB.
            ULONGLONG room = kMB - file->BytesWritten();
            fill.assign(static_cast<size_t>(room), mark);
            file->WriteBytes(reinterpret_cast<const BYTE *>(fill.data()), static_cast<DWORD>(room));
            EXPECT_EQ(kMB, file->BytesWritten()) << "exactly the maximum does not roll";
            // One byte more would pass the limit, so the full file becomes a backup first and this
            // byte goes into the new one.
            file->WriteBytes(reinterpret_cast<const BYTE *>("z"), 1);
        }
        const std::wstring main = g_logger.GetLogFileName();
        // Cuts off the four characters of ".log".
        const std::wstring base = main.substr(0, main.size() - 4);
        std::vector<std::wstring> logs = FilesMatching(LogDir(), L"*.log");
        EXPECT_EQ(1 + c.backups.size(), logs.size());
        for (size_t i = 0; i < c.backups.size(); ++i) {
            std::string backup = ReadFileBytes(base + c.backups[i]);
            EXPECT_EQ(kMB, backup.size()) << i;
            // Numbered backups end in '1' for bak_0 and '2' for bak_1. The single backup holds the
            // second round, hence '2'.
            char expected = c.keep ? static_cast<char>('1' + i) : '2';
            EXPECT_EQ(expected, backup.empty() ? 0 : backup.back());
            EXPECT_EQ(0u, backup.rfind("\xEF\xBB\xBF|||", 0));
        }
        // The new file starts again with the mark and the header, then the byte that rolled it.
        std::string current = ReadFileBytes(main);
        EXPECT_EQ(0u, current.rfind("\xEF\xBB\xBF|||", 0));
        ASSERT_FALSE(current.empty());
        EXPECT_EQ('z', current.back());
        // Far below 1 MB: nothing of the old content was carried over into the new file.
        EXPECT_LT(current.size(), 2048u);
    }
}

TEST_F(LogFiles, TheCleanUpDeletesTheOldestFilesByAgeAndByFolderSize)
{
    struct FileSpec {
        const wchar_t *name;
        size_t size;
        int ageHours;
    };
    // The ages are 10, 5, 3, 1 and 12.5 days. The text file is the oldest, yet each case keeps it,
    // so the clean-up passes over its extension while it does delete .dmp files.
    const FileSpec files[] = {
        {L"a.log", 400 * 1024, 240}, {L"b.dmp", 400 * 1024, 120}, {L"c.log", 400 * 1024, 72},
        {L"d.log", 400 * 1024, 24},  {L"e.txt", 400 * 1024, 300},
    };
    struct Case {
        const char *name;
        std::vector<LogValue> values;
        std::vector<std::wstring> kept;
    };
    // A limit has no effect without its switch: the first case sets both limits but neither
    // EnableMaxAge nor EnableMaxDirSize, and nothing is deleted.
    const Case cases[] = {
        {"rules off", {{L"EnableRoll", 1}, {L"MaxDirSizeMB", 1}, {L"MaxAgeDays", 2}},
         {L"a.log", L"b.dmp", L"c.log", L"d.log", L"e.txt"}},
        {"age: older than two days", {{L"EnableMaxAge", 1}, {L"MaxAgeDays", 2}}, {L"d.log", L"e.txt"}},
        // 1.6 MB listed, 1 MB allowed, 300 KB reserve: the three oldest go.
        {"size", {{L"EnableRoll", 1}, {L"EnableMaxDirSize", 1}, {L"MaxDirSizeMB", 1}}, {L"d.log", L"e.txt"}},
        {"size needs roll-over", {{L"EnableRoll", 0}, {L"EnableMaxDirSize", 1}, {L"MaxDirSizeMB", 1}},
         {L"a.log", L"b.dmp", L"c.log", L"d.log", L"e.txt"}},
        {"size under the limit", {{L"EnableRoll", 1}, {L"EnableMaxDirSize", 1}, {L"MaxDirSizeMB", 2}},
         {L"a.log", L"b.dmp", L"c.log", L"d.log", L"e.txt"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.values);
        // The folder must exist before the files are written. No log line is written in between,
        // so the listing at the end holds just these files.
        ASSERT_EQ(1, g_logger.CreateLogsDir());
        for (const FileSpec &spec : files) {
            WriteFileOfSize(LogDir() + spec.name, spec.size, spec.ageHours);
        }
        // The reserve counts as if it were already used. With a limit of 1024 KB, 1600 + 300 =
        // 1900 KB is too much; without a.log it is 1500, without b.dmp 1100, and without c.log
        // 700, which fits. Under a limit of 2048 KB the 1900 KB may stay.
        g_logger.DeleteOldLogfiles(300 * 1024);
        EXPECT_EQ(c.kept, FilesMatching(LogDir(), L"*"));
    }
}

TEST_F(LogFiles, TheCleanUpRunsAtFirstUse)
{
    Start({});
    ASSERT_EQ(1, g_logger.CreateLogsDir());
    const std::wstring folder = LogDir();
    // Thirty days old. The test sets no MaxAgeDays, so it relies on a default age below that.
    WriteFileOfSize(folder + L"old.log", 10, 24 * 30);
    // The same folder again: a fresh start with the age rule on.
    Korvex::Util::LoggerTestSeam::Reset();
    // Written after the reset and before the block below, which is the first use and so the moment
    // when the setting is read. The block needs neither an area nor a level to start the clean-up.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, L"EnableMaxAge", 1);
    { CLogBlock start(0, 0, L"start", L""); }
    EXPECT_FALSE(Exists(folder + L"old.log"));
}

KVX_CHILD_ROLE(log_outlook_line)
{
    g_logger.SetThreadName(L"SYNCMAIN", 1, 0, 0, L"");
    // Opens a block so that the line below is written one tab in.
    CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, L"Run", L"");
    TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(L"hello");
    return 0;
}

TEST_F(LogFiles, OutlookLinesCarryTheOutlookVersion)
{
    // The logger goes by the name of the executable, so a copy of the test program called
    // OUTLOOK.EXE takes the place of Outlook.
    const std::wstring host = (m_dir.Path() / L"OUTLOOK.EXE").wstring();
    ASSERT_TRUE(CopyFileW(SelfPath().c_str(), host.c_str(), FALSE));
    ProcessResult result;
    {
        // Has to exist while the child runs, since the child finds the version there:
        // Application.16 becomes O16 in its lines.
        OutlookRegistry registry(L"Outlook.Application.16");
        result = RunProgram(host, {L"--child=log_outlook_line"});
    }
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(0u, result.exitCode);
    std::vector<std::wstring> logs;
    for (const std::wstring &name : FilesMatching(LogDir(), L"kvx-*-OUTLOOK.EXE-*.log")) {
        if (name.find(L"SUMMARY") == std::wstring::npos) {
            logs.push_back(name);
        }
    }
    ASSERT_EQ(1u, logs.size());
    std::vector<std::wstring> lines = WithoutHeader(ReadLogLines(LogDir() + logs[0]));
    // An empty line, the entry of Run, the text and the exit, so the text is at index 2.
    ASSERT_EQ(4u, lines.size());
    EXPECT_TRUE(std::regex_match(
        lines[2], std::wregex(L"\\d{2}-\\d{2}-\\d{4} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\[O16 SYNCMAIN [ 0-9A-F]{4}\\] \thello")))
        << lines[2];
}

KVX_CHILD_ROLE(log_migration_line)
{
    // The migration tools configure the logger themselves; the registry is not read.
    g_logger.EnableLogging(1);
    g_logger.SetLevel(LogBits::FnInternal, 0xC000 | LogBits::General, LogBits::AreaGeneral);
    CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, L"Migrate", L"");
    TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(L"migrating");
    return 0;
}

TEST_F(LogFiles, MigrationToolsLogIntoAFolderOfTheirOwnUnderTheTemporaryFolder)
{
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, temp);
    // A fixed folder, not one made for the test, so it is emptied first; a log left by an earlier
    // run would spoil the count of one. The error code keeps remove_all from throwing.
    const std::wstring tool = std::wstring(temp) + L"KORVEXMIGRATION";
    std::error_code ignored;
    std::filesystem::remove_all(tool, ignored);
    // If the child did read this value, it would write nothing and the test would find no log.
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kLoggingKey, L"Enabled", 0);  // not read in this mode
    const std::wstring host = (m_dir.Path() / L"KORVEXMIGRATION.EXE").wstring();
    ASSERT_TRUE(CopyFileW(SelfPath().c_str(), host.c_str(), FALSE));
    ProcessResult result = RunProgram(host, {L"--child=log_migration_line"});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(0u, result.exitCode);
    const std::wstring folder = tool + L"\\Logs\\";
    std::vector<std::wstring> logs;
    for (const std::wstring &name : FilesMatching(folder, L"* migrate.log")) {
        logs.push_back(name);
    }
    ASSERT_EQ(1u, logs.size());
    // Spaces, not hyphens, separate the time, the process id and "migrate" in this mode, and there
    // is no prefix.
    EXPECT_TRUE(std::regex_match(logs[0], std::wregex(L"\\d{8}-\\d{6}\\.\\d{3} \\d+ migrate\\.log"))) << logs[0];
    std::vector<std::wstring> lines = WithoutHeader(ReadLogLines(folder + logs[0]));
    ASSERT_EQ(4u, lines.size());
    // The thread name is padded to eight places and followed by a space, so MAIN has five spaces
    // after it.
    EXPECT_NE(std::wstring::npos, lines[2].find(L"[MIG MAIN     ")) << lines[2];
    EXPECT_EQ(L"\tmigrating", AfterPrefix(lines[2]));
    // Reads the lines with their header, whose second line must name the migration tool. at()
    // throws on a log that is too short.
    EXPECT_EQ(0u, ReadLogLines(folder + logs[0]).at(1).rfind(L"|||Korvex Migration ", 0));
    std::filesystem::remove_all(tool, ignored);
}

}  // namespace
