// The Outlook offline switch, run in a copy of the test named OUTLOOK.EXE with a store provider
// module that counts the switches asked of it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ChildProcess.h"
#include "HostProcess.h"
#include "Mapi/OOMUtil.h"
#include "ProfileSandbox.h"
#include "Rpc/ConnectionMgr.h"
#include "Rpc/UserSession.h"

namespace Korvex::Test::OOMUtilTest {
namespace {

using CallsFn = LONG(WINAPI *)();
using LastProfileFn = const wchar_t *(WINAPI *)();

// args: the results file, the client version, the global profile name. Writes the store's count
// of switches, the profile it was given and whether the connection manager is offline.
KVX_CHILD_ROLE(offline_switch)
{
    if (args.size() < 3) {
        return 2;
    }
    HMODULE store = LoadLibraryW((BinDir() + L"\\rpc_offline_store\\KVXSTORE32.dll").c_str());
    if (!store) {
        return 3;
    }
    ProfileSandbox::SetClientVersion(args[1].c_str());
    Rpc::UserSession::SetGlobalProfileName(args[2].c_str());
    const HRESULT hr = Mapi::SwitchOutlookToOfflineMode(1);
    auto calls = reinterpret_cast<CallsFn>(reinterpret_cast<void *>(GetProcAddress(store, "KvxOfflineStoreCalls")));
    auto last = reinterpret_cast<LastProfileFn>(
        reinterpret_cast<void *>(GetProcAddress(store, "KvxOfflineStoreLastProfile")));
    WriteLines(args[0], {std::to_wstring(hr), std::to_wstring(calls()), last(),
                         std::to_wstring(Rpc::gConnMgr.IsOffline())});
    return 0;
}

class OOMUtilTest : public testing::Test {
protected:
    void SetUp() override { ProfileSandbox::Clean(); }
    void TearDown() override
    {
        ProfileSandbox::Clean();
        DeleteFileW(Results().c_str());
    }
    static std::wstring Results() { return BinDir() + L"\\oom_offline_results.txt"; }
    std::vector<std::wstring> Switch(const wchar_t *version, const wchar_t *profile)
    {
        const ProcessResult run = RunProgram(BinDir() + L"\\OUTLOOK.EXE",
                                             {L"--child=offline_switch", Results(), version, profile}, 90000);
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(0u, run.exitCode);
        return ReadLines(Results());
    }
};

TEST_F(OOMUtilTest, FromOutlook2013TheStoreProviderSwitchesOnce)
{
    const auto lines = Switch(L"Outlook.Application.16", L"Korvex Profile");
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(L"0", lines[0]);
    EXPECT_EQ(L"1", lines[1]);
    EXPECT_EQ(L"Korvex Profile", lines[2]);
    EXPECT_EQ(L"1", lines[3]);
}

TEST_F(OOMUtilTest, BeforeOutlook2013AnOfflineOutlookIsLeftAlone)
{
    // The worker asks the store first and stops: no object model, no switch through the store.
    const auto lines = Switch(L"Outlook.Application.14", L"offline-profile");
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(L"0", lines[0]);
    EXPECT_EQ(L"0", lines[1]);
    EXPECT_EQ(L"1", lines[3]);
}

TEST_F(OOMUtilTest, BeforeOutlook2013AMissingObjectModelEndsTheWorkerQuietly)
{
    const auto lines = Switch(L"Outlook.Application.14", L"Korvex Profile");
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(L"0", lines[1]);
    EXPECT_EQ(L"1", lines[3]);
}

// With the local server of tests/Korvex/fixtures registered as "Outlook.Application", which counts
// each Execute of the "Work Offline" button.
class OOMUtilObjectModelTest : public OOMUtilTest {
protected:
    void SetUp() override
    {
        OOMUtilTest::SetUp();
        RegDeleteTreeW(HKEY_CURRENT_USER, kRecordKey);
        const ProcessResult run = RunProgram(Server(), {L"/register", Library()});
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(0u, run.exitCode);
    }
    void TearDown() override
    {
        RunProgram(Server(), {L"/unregister"});
        DeleteFileW(Library().c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, kRecordKey);
        OOMUtilTest::TearDown();
    }
    static std::wstring Server() { return BinDir() + L"\\kvx_outlook_application.exe"; }
    static std::wstring Library() { return BinDir() + L"\\oom_outlook_application.tlb"; }
    static DWORD Executed()
    {
        DWORD count = 0;
        DWORD size = sizeof(count);
        RegGetValueW(HKEY_CURRENT_USER, kRecordKey, L"Executed", RRF_RT_REG_DWORD, nullptr, &count, &size);
        return count;
    }

    static constexpr const wchar_t *kRecordKey = L"Software\\KorvexTest\\OutlookApplication";
};

TEST_F(OOMUtilObjectModelTest, BeforeOutlook2013TheWorkOfflineButtonIsPressedOnlyWhenOnline)
{
    struct Case {
        const char *name;
        const wchar_t *profile;
        DWORD executed;
    } cases[] = {{"online", L"Korvex Profile", 1}, {"already offline", L"offline-profile", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteTreeW(HKEY_CURRENT_USER, kRecordKey);
        const auto lines = Switch(L"Outlook.Application.14", c.profile);
        ASSERT_EQ(4u, lines.size());
        EXPECT_EQ(L"0", lines[0]);
        EXPECT_EQ(c.executed, Executed());
        EXPECT_EQ(L"0", lines[1]);  // the store provider is never asked below 2013
        EXPECT_EQ(L"1", lines[3]);
    }
}

TEST(OOMUtil, OutsideOutlookNothingHappens)
{
    const BOOL before = Rpc::gConnMgr.IsOffline();
    EXPECT_EQ(S_OK, Mapi::SwitchOutlookToOfflineMode(1));
    EXPECT_EQ(before, Rpc::gConnMgr.IsOffline());
}

}  // namespace
}  // namespace Korvex::Test::OOMUtilTest
