// Deleting store files and the list of those left for later: what is deleted, what is listed, what
// the retry deletes, and that the list only ever deletes the system's own files.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "Environment/StoreFileDeletion.h"
#include "Environment/StoreFileSet.h"
#include "LogCapture.h"
#include "RegistrySandbox.h"
#include "TempDir.h"

namespace {

using Korvex::Test::LogCapture;
using Korvex::Test::RegistrySandbox;
using namespace Korvex::Util;
namespace fs = std::filesystem;

using Korvex::Test::kProductKey;
const wchar_t kList[] = L"StoreFilesForDeletion";

bool Exists(const fs::path &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Touch(const fs::path &path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << path;
    CloseHandle(file);
}

// The list as stored; "(none)" alone when there is no value.
std::vector<std::wstring> ReadList()
{
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, kProductKey, kList, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &size) !=
        ERROR_SUCCESS) {
        return {L"(none)"};
    }
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    RegGetValueW(HKEY_CURRENT_USER, kProductKey, kList, RRF_RT_REG_MULTI_SZ, nullptr, buffer.data(), &size);
    std::vector<std::wstring> paths;
    for (const wchar_t *entry = buffer.data(); *entry; entry += wcslen(entry) + 1) {
        paths.emplace_back(entry);
    }
    return paths;
}

void WriteList(const std::vector<std::wstring> &paths, DWORD type = REG_MULTI_SZ)
{
    std::wstring text;
    for (const std::wstring &path : paths) {
        text += path + L'\0';
    }
    text += L'\0';
    RegSetKeyValueW(HKEY_CURRENT_USER, kProductKey, kList, type, text.c_str(),
                    static_cast<DWORD>(text.size() * sizeof(wchar_t)));
}

// Every test works in a store folder of its own, named by the KorvexKDBFolder setting.
class StoreFileDeletion : public testing::Test {
protected:
    void SetUp() override
    {
        RegistrySandbox::SetString(HKEY_CURRENT_USER, kProductKey, L"KorvexKDBFolder", m_store.Path().wstring());
    }

    std::wstring Store(const wchar_t *name) const { return (m_store / name).wstring(); }

    Korvex::Test::TempDir m_store;
};

TEST_F(StoreFileDeletion, DeletesTheStoreFileAndItsCompanions)
{
    struct Case {
        const char *what;
        const wchar_t *path;
        int gal;
        int result;
        std::vector<const wchar_t *> gone;
        std::vector<const wchar_t *> kept;
        const wchar_t *error;
    };
    // Names that only begin like the store's, and another store's files.
    const std::vector<const wchar_t *> others = {L"acct-1.kdb", L"acct-1.idmv", L"acctx.idmv", L"acct_user2.idmv",
                                                 L"acct.kdb.bak", L"acct(x).txt"};
    const std::vector<const wchar_t *> database = {L"acct.kdb-wal", L"acct.kdb-shm", L"acct.kdb-journal"};
    const std::vector<const wchar_t *> maps = {L"acct.idmv", L"acct(Ann (Work)).idmv", L"acct.idm"};
    const std::vector<const wchar_t *> galMaps = {L"acct_GAL.idm", L"acct_GAL.idmv", L"acct_GAL2.idm",
                                                  L"acct_GAL2(Ann).idm"};
    auto join = [](std::initializer_list<std::vector<const wchar_t *>> lists) {
        std::vector<const wchar_t *> all;
        for (const auto &list : lists) {
            all.insert(all.end(), list.begin(), list.end());
        }
        return all;
    };
    const Case cases[] = {
        {"with the GAL maps", L"acct.kdb", 1, 1, join({{L"acct.kdb"}, database, maps, galMaps}), others, nullptr},
        {"without them", L"acct.kdb", 0, 1, join({{L"acct.kdb"}, database, maps}), join({galMaps, others}), nullptr},
        {"the store file gone already", L"acct.kdb", 1, 1, join({database, maps, galMaps}), others, nullptr},
        {"the extension in upper case", L"acct.KDB", 0, 1, join({{L"acct.KDB"}, database, maps}), others, nullptr},
        // What reads as a map of a store whose base is longer is that store's.
        {"beside a store named like its GAL map", L"acct.kdb", 1, 1, {L"acct.kdb", L"acct.idmv"},
         {L"acct_GAL.kdb", L"acct_GAL(Ann).idmv", L"acct_GAL.idmv"}, nullptr},
        {"another extension", L"acct.pst", 1, 0, {}, join({{L"acct.pst"}, maps, galMaps}), L"Non-KDB path "},
        {"shorter than the extension", L"kdb", 1, 0, {}, {L"kdb"}, L"Non-KDB path "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto *list : {&c.gone, &c.kept}) {
            for (const wchar_t *name : *list) {
                Touch(Store(name));
            }
        }
        LogCapture capture;
        EXPECT_EQ(c.result, DeleteStoreFiles(Store(c.path), c.gal));
        for (const wchar_t *name : c.gone) {
            EXPECT_FALSE(Exists(Store(name))) << name;
        }
        for (const wchar_t *name : c.kept) {
            EXPECT_TRUE(Exists(Store(name))) << name;
        }
        EXPECT_EQ(c.error ? 1u : 0u, capture.Errors());
        if (c.error) {
            EXPECT_EQ(1u, capture.Count(LogBits::Error, c.error + Store(c.path)));
        }
        EXPECT_EQ(std::vector<std::wstring>{L"(none)"}, ReadList());
        for (const fs::directory_entry &entry : fs::directory_iterator(m_store.Path())) {
            fs::remove(entry.path());
        }
    }
    LogCapture capture;
    EXPECT_EQ(0, DeleteStoreFiles(L"", 1));
    EXPECT_EQ(1u, capture.Count(LogBits::Error, L"Empty KDB path."));
}

TEST(StoreFileSet, OnlyTheStoresOwnMapsBelongToIt)
{
    const struct {
        const wchar_t *rest;
        bool map;
        bool gal;
    } cases[] = {
        {L".idm", true, false},           {L".idmv", true, false},         {L"_GAL.idm", true, true},
        {L"_GAL2.idm", true, true},       {L"_GAL.idmv", true, true},      {L"(Ann Lee).idmv", true, false},
        {L"(Ann (Work)).idmv", true, false}, {L"_GAL2(Ann).idm", true, true}, {L"_gal.IDM", true, true},
        {L"()", false, false},            {L"_user2.idmv", false, false},  {L"-1.idm", false, false},
        {L".idmx", false, false},         {L"(open.idm", false, false},    {L"_GAL3.idm", false, false},
        {L"", false, false},              {L"_GAL", false, false},
    };
    for (const auto &c : cases) {
        bool gal = !c.gal;
        EXPECT_EQ(c.map, IsStoreMapSuffix(c.rest, &gal)) << c.rest;
        if (c.map) {
            EXPECT_EQ(c.gal, gal) << c.rest;
        }
    }
}

TEST_F(StoreFileDeletion, DeletedFilesAreReportedToTheSummaryLog)
{
    Touch(Store(L"a.kdb"));
    LogCapture capture;
    EXPECT_EQ(1, DeleteStoreFile(Store(L"a.kdb").c_str(), 1));
    EXPECT_EQ(1, DeleteStoreFile(Store(L"missing.kdb").c_str(), 1));
    bool reported = false;
    for (const LogLine &line : capture.Lines()) {
        reported = reported || (line.text == L"Deleted " + Store(L"a.kdb") && line.toMain && line.toSummary);
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(1u, capture.Count(LogBits::General, L"Attempting to delete '" + Store(L"missing.kdb") + L"'"));
    EXPECT_EQ(0u, capture.Count(LogBits::General, L"Deleted " + Store(L"missing.kdb")));
}

TEST_F(StoreFileDeletion, SchedulingPutsThePathFirst)
{
    ScheduleStoreFileForDeletion(L"C:\\one.kdb");
    ScheduleStoreFileForDeletion(L"C:\\two.kdb");
    ScheduleStoreFileForDeletion(L"C:\\one.kdb");
    ScheduleStoreFileForDeletion(nullptr);
    ScheduleStoreFileForDeletion(L"");
    EXPECT_EQ((std::vector<std::wstring>{L"C:\\one.kdb", L"C:\\two.kdb", L"C:\\one.kdb"}), ReadList());
}

TEST_F(StoreFileDeletion, SchedulingWorksWithoutTheProductKey)
{
    RegistrySandbox::Clean();
    ScheduleStoreFileForDeletion(L"C:\\one.kdb");
    EXPECT_EQ(std::vector<std::wstring>{L"C:\\one.kdb"}, ReadList());
}

// A file that another process holds open: args are the path and the names of two events, one set
// once the file is open, the other telling it to let go.
KVX_CHILD_ROLE(hold_file)
{
    HANDLE file = CreateFileW(args.at(0).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, args.at(1).c_str());
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, args.at(2).c_str());
    if (file == INVALID_HANDLE_VALUE || !ready || !release) {
        return 1;
    }
    SetEvent(ready);
    DWORD wait = WaitForSingleObject(release, 30000);
    CloseHandle(file);
    return wait == WAIT_OBJECT_0 ? 0 : 2;
}

TEST_F(StoreFileDeletion, AFileHeldOpenIsListedFirstAndDeletedOnceFree)
{
    const std::wstring held = Store(L"acct.kdb");
    Touch(held);
    WriteList({Store(L"older.kdb")});
    const std::wstring readyName = L"kvx-hold-ready-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring releaseName = L"kvx-hold-release-" + std::to_wstring(GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
    int childResult = -1;
    std::thread child([&] { childResult = Korvex::Test::RunChild("hold_file", {held, readyName, releaseName}); });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 20000));

    LogCapture capture;
    EXPECT_EQ(1, DeleteStoreFiles(held, 0));
    EXPECT_TRUE(Exists(held));
    EXPECT_EQ(1u, capture.Count(LogBits::Warning, L"Failed to delete '" + held + L"' Error = 32"));
    EXPECT_EQ((std::vector<std::wstring>{held, Store(L"older.kdb")}), ReadList());

    DeleteOldStoreFiles();  // still held: it stays listed; the missing one leaves the list
    EXPECT_TRUE(Exists(held));
    EXPECT_EQ(std::vector<std::wstring>{held}, ReadList());

    SetEvent(release);
    child.join();
    EXPECT_EQ(0, childResult);
    DeleteOldStoreFiles();
    EXPECT_FALSE(Exists(held));
    EXPECT_EQ(std::vector<std::wstring>{L"(none)"}, ReadList());
    CloseHandle(ready);
    CloseHandle(release);
}

TEST_F(StoreFileDeletion, ARetryWhenEveryFileIsGoneRemovesTheList)
{
    WriteList({Store(L"a.kdb"), Store(L"a.idmv")});
    DeleteOldStoreFiles();
    EXPECT_EQ(std::vector<std::wstring>{L"(none)"}, ReadList());
    DeleteOldStoreFiles();  // no list: nothing happens
    EXPECT_EQ(std::vector<std::wstring>{L"(none)"}, ReadList());
}

// The list is data anyone can write: only the system's own files in a store folder are deleted.
TEST_F(StoreFileDeletion, TheListDeletesOnlyStoreFilesInAStoreFolder)
{
    Korvex::Test::TempDir elsewhere;
    fs::create_directory(m_store / L"sub");
    fs::create_directory(m_store / L"folder.kdb");
    fs::create_directories(m_store / L"Microsoft" / L"Outlook" / L"deeper");
    struct Case {
        const char *what;
        std::wstring listed;
        std::wstring file;  // what is on disk
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"a store file", Store(L"mine.kdb"), Store(L"mine.kdb"), true},
        {"an id map", Store(L"mine.idmv"), Store(L"mine.idmv"), true},
        {"a GAL map, other case", Store(L"mine_gal2.IDM"), Store(L"mine_gal2.IDM"), true},
        {"a map with the store's name", Store(L"mine_GAL2(Ann).idm"), Store(L"mine_GAL2(Ann).idm"), true},
        {"the database's log", Store(L"mine.kdb-wal"), Store(L"mine.kdb-wal"), true},
        {"another kind of file", Store(L"notes.txt"), Store(L"notes.txt"), false},
        {"only the ending", Store(L".kdb"), Store(L".kdb"), false},
        {"a store file elsewhere", (elsewhere / L"theirs.kdb").wstring(), (elsewhere / L"theirs.kdb").wstring(), false},
        {"below a store folder", Store(L"sub\\deep.kdb"), Store(L"sub\\deep.kdb"), false},
        {"in the setting's Outlook folder", Store(L"Microsoft\\Outlook\\Main.kdb"), Store(L"Microsoft\\Outlook\\Main.kdb"),
         true},
        {"below the setting's Outlook folder", Store(L"Microsoft\\Outlook\\deeper\\x.kdb"),
         Store(L"Microsoft\\Outlook\\deeper\\x.kdb"), false},
        {"a detour back into the store folder", Store(L"sub\\..\\detour.kdb"), Store(L"detour.kdb"), false},
        {"a device path", L"\\\\?\\" + Store(L"device.kdb"), Store(L"device.kdb"), false},
        {"a folder", Store(L"folder.kdb"), L"", false},
        {"a relative path", L"relative.kdb", L"", false},
    };
    std::vector<std::wstring> list;
    for (const Case &c : cases) {
        if (!c.file.empty()) {
            Touch(c.file);
        }
        list.push_back(c.listed);
    }
    WriteList(list);
    LogCapture capture;
    DeleteOldStoreFiles();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.file.empty()) {
            EXPECT_EQ(!c.deleted, Exists(c.file));
        }
    }
    EXPECT_TRUE(Exists(m_store / L"folder.kdb"));
    EXPECT_EQ(std::vector<std::wstring>{L"(none)"}, ReadList());
    EXPECT_EQ(9u, capture.Count(LogBits::Warning, L"not a store file in a store folder"));
}

TEST_F(StoreFileDeletion, AListOfAnotherTypeHoldsNothing)
{
    Touch(Store(L"a.kdb"));
    WriteList({Store(L"a.kdb")}, REG_SZ);
    LogCapture capture;
    DeleteOldStoreFiles();
    EXPECT_TRUE(Exists(Store(L"a.kdb")));
    EXPECT_EQ(std::vector<std::wstring>{L"(none)"}, ReadList());
    EXPECT_EQ(1u, capture.Count(LogBits::Warning, L"is not a multi-string"));

    WriteList({Store(L"a.kdb")}, REG_SZ);
    ScheduleStoreFileForDeletion(Store(L"b.kdb").c_str());
    EXPECT_EQ(std::vector<std::wstring>{Store(L"b.kdb")}, ReadList());
}

// Schedules count paths "<prefix><n>.kdb" once the start event is set.
KVX_CHILD_ROLE(schedule_many)
{
    HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, args.at(0).c_str());
    if (!start || WaitForSingleObject(start, 20000) != WAIT_OBJECT_0) {
        return 1;
    }
    const int count = std::stoi(args.at(2));
    for (int i = 0; i < count; ++i) {
        ScheduleStoreFileForDeletion((args.at(1) + std::to_wstring(i) + L".kdb").c_str());
    }
    return 0;
}

TEST_F(StoreFileDeletion, TwoProcessesSchedulingAtOnceLoseNoEntry)
{
    const std::wstring startName = L"kvx-schedule-start-" + std::to_wstring(GetCurrentProcessId());
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, startName.c_str());
    constexpr int kEach = 40;
    int results[2] = {-1, -1};
    std::thread first([&] { results[0] = Korvex::Test::RunChild("schedule_many", {startName, L"C:\\a", L"40"}); });
    std::thread second([&] { results[1] = Korvex::Test::RunChild("schedule_many", {startName, L"C:\\b", L"40"}); });
    Sleep(300);  // both children are up and waiting; they are released together
    SetEvent(start);
    first.join();
    second.join();
    CloseHandle(start);
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(0, results[1]);
    std::vector<std::wstring> list = ReadList();
    EXPECT_EQ(2u * kEach, list.size());
    for (int i = 0; i < kEach; ++i) {
        for (const wchar_t *prefix : {L"C:\\a", L"C:\\b"}) {
            std::wstring path = prefix + std::to_wstring(i) + L".kdb";
            EXPECT_EQ(1, std::count(list.begin(), list.end(), path)) << path;
        }
    }
}

}  // namespace
