// The test switch: a flip of a profile's state, made in this process, in another one or straight
// in the registry, reaches every offline object of the profile and its sinks; a state a process
// sets through its own object stays its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "ChildProcess.h"
#include "OfflineTestUtil.h"

namespace {

using namespace KvxOfflineTest;
using Korvex::Test::RunChild;


std::wstring ReadyEventName(const std::wstring &profile)
{
    return L"Local\\KvxOfflineTestReady-" + profile;
}

}  // namespace

// Flips the profile (args: profile, state) through the switch export.
KVX_CHILD_ROLE(flip)
{
    if (args.size() != 2) {
        return 100;
    }
    return KvxTestSetOfflineState(args[0].c_str(), std::stoul(args[1])) == S_OK ? 0 : 101;
}

// Answers the state the profile's object reports in a new process (args: profile).
KVX_CHILD_ROLE(read)
{
    if (args.size() != 1) {
        return 100;
    }
    IMAPIOfflineMgr *offline = nullptr;
    if (HrOpenOfflineObj(0, args[0].c_str(), &GUID_GlobalState, nullptr, &offline) != S_OK) {
        return 101;
    }
    ULONG state = 0;
    offline->GetCurrentState(&state);
    offline->Release();
    return static_cast<int>(state);
}

// Advises the profile's object, says it is ready, and answers how many notifications it heard in
// the next 3 s (args: profile).
KVX_CHILD_ROLE(quiet)
{
    if (args.size() != 1) {
        return 100;
    }
    RecordingNotify sink;
    IMAPIOfflineMgr *raw = nullptr;
    if (HrOpenOfflineObj(0, args[0].c_str(), &GUID_GlobalState, nullptr, &raw) != S_OK) {
        return 101;
    }
    ComOwner<IMAPIOfflineMgr> offline(raw);
    MAPIOFFLINE_ADVISEINFO info = AdviseInfo(&sink);
    ULONG token = 0;
    if (offline->Advise(MAPIOFFLINE_ADVISE_DEFAULT, &info, &token) != S_OK) {
        return 102;
    }
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ReadyEventName(args[0]).c_str());
    if (ready == nullptr) {
        return 103;
    }
    SetEvent(ready);
    CloseHandle(ready);
    Sleep(3000);
    offline->Unadvise(MAPIOFFLINE_UNADVISE_DEFAULT, token);
    return static_cast<int>(sink.SeenSoFar().size());
}

namespace {

TEST(TestSwitch, FlipInThisProcessIsAnnouncedLikeAChange)
{
    const std::wstring profile = FreshProfile();
    RecordingNotify sink;  // outlives the object's registration
    auto offline = Open(profile);
    ASSERT_TRUE(offline);
    AdviseSink(offline.get(), sink, 7);
    ASSERT_EQ(S_OK, KvxTestSetOfflineState(profile.c_str(), kOffline));
    EXPECT_EQ(kOffline, StateOf(offline.get()));
    auto seen = sink.WaitFor(3);
    ExpectChange(seen, 0, 7, kOnline, kOffline);
    EXPECT_NE(GetCurrentThreadId(), seen.at(0).thread);
}

TEST(TestSwitch, FlipFromAnotherProcessReachesTheSinks)
{
    const std::wstring profile = FreshProfile();
    RecordingNotify sink;  // outlives the object's registration
    auto offline = Open(profile);
    ASSERT_TRUE(offline);
    AdviseSink(offline.get(), sink);

    ASSERT_EQ(0, RunChild("flip", {profile, std::to_wstring(kOffline)}));
    auto seen = sink.WaitFor(3);
    ExpectChange(seen, 0, 0, kOnline, kOffline);
    EXPECT_EQ(kOffline, StateOf(offline.get()));

    ASSERT_EQ(0, RunChild("flip", {profile, std::to_wstring(kOnline)}));
    seen = sink.WaitFor(6);
    ExpectChange(seen, 3, 0, kOffline, kOnline);
    EXPECT_EQ(kOnline, StateOf(offline.get()));
}

TEST(TestSwitch, WritingTheRegistryValueFlipsTheState)
{
    const std::wstring profile = FreshProfile();
    RecordingNotify sink;  // outlives the object's registration
    auto offline = Open(profile);
    ASSERT_TRUE(offline);
    AdviseSink(offline.get(), sink);
    const std::wstring key = std::wstring(KVX_OFFLINE_SWITCH_KEY) + L"\\" + profile;
    DWORD value = kOffline;
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), KVX_OFFLINE_SWITCH_VALUE, REG_DWORD,
                                             &value, sizeof(value)));
    ExpectChange(sink.WaitFor(3), 0, 0, kOnline, kOffline);
    EXPECT_EQ(kOffline, StateOf(offline.get()));
}

// A process's own change is its own: another process of the profile hears nothing of it.
TEST(TestSwitch, ChangeMadeHereStaysInThisProcess)
{
    const std::wstring profile = FreshProfile();
    auto offline = Open(profile);
    ASSERT_TRUE(offline);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ReadyEventName(profile).c_str());
    ASSERT_NE(nullptr, ready);
    int childResult = -1;
    std::thread child([&] { childResult = RunChild("quiet", {profile}, 30000); });
    bool childReady = WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0;
    CloseHandle(ready);
    EXPECT_TRUE(childReady);
    if (childReady) {
        EXPECT_EQ(S_OK, offline->SetCurrentState(MAPIOFFLINE_FLAG_DEFAULT, MAPIOFFLINE_STATE_OFFLINE_MASK, kOffline,
                                                 nullptr));
    }
    child.join();
    EXPECT_EQ(0, childResult) << "notifications the other process heard";
    EXPECT_EQ(kOffline, StateOf(offline.get()));
}

// A flip reaches a process whose own state differs from the switch, also when the switch holds
// the flipped state already.
TEST(TestSwitch, FlipReachesAProcessThatChoseAnotherState)
{
    const std::wstring profile = FreshProfile();
    RecordingNotify sink;  // outlives the object's registration
    auto offline = Open(profile);
    ASSERT_TRUE(offline);
    AdviseSink(offline.get(), sink);
    ASSERT_EQ(S_OK, offline->SetCurrentState(MAPIOFFLINE_FLAG_BLOCK, MAPIOFFLINE_STATE_OFFLINE_MASK, kOffline,
                                             nullptr));
    ExpectChange(sink.WaitFor(3), 0, 0, kOnline, kOffline);
    ASSERT_EQ(0, RunChild("flip", {profile, std::to_wstring(kOnline)}));
    ExpectChange(sink.WaitFor(6), 3, 0, kOffline, kOnline);
    EXPECT_EQ(kOnline, StateOf(offline.get()));
}

// A later process starts in the state the switch records, not in another process's own.
TEST(TestSwitch, StateIsFoundByLaterProcesses)
{
    const std::wstring profile = FreshProfile();
    EXPECT_EQ(static_cast<int>(kOnline), RunChild("read", {profile}));
    auto offline = Open(profile);
    ASSERT_TRUE(offline);
    ASSERT_EQ(S_OK, offline->SetCurrentState(MAPIOFFLINE_FLAG_DEFAULT, MAPIOFFLINE_STATE_OFFLINE_MASK, kOffline,
                                             nullptr));
    EXPECT_EQ(static_cast<int>(kOnline), RunChild("read", {profile}));
    ASSERT_EQ(S_OK, KvxTestSetOfflineState(profile.c_str(), kOffline));
    EXPECT_EQ(static_cast<int>(kOffline), RunChild("read", {profile}));
    // Without any object of the profile in this process, the switch records the state alone.
    const std::wstring other = FreshProfile(L"-unopened");
    ASSERT_EQ(S_OK, KvxTestSetOfflineState(other.c_str(), kOffline));
    EXPECT_EQ(static_cast<int>(kOffline), RunChild("read", {other}));
}

TEST(TestSwitch, BadArgumentsAreRejected)
{
    const std::wstring profile = FreshProfile();
    struct Case {
        const char *what;
        const wchar_t *profile;
        ULONG state;
    } cases[] = {
        {"null profile", nullptr, kOffline},
        {"empty profile", L"", kOffline},
        {"nested profile", L"x\\y", kOffline},
        {"no state", profile.c_str(), 0},
        {"both states", profile.c_str(), 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(E_INVALIDARG, KvxTestSetOfflineState(c.profile, c.state)) << c.what;
    }
    EXPECT_EQ(static_cast<ULONG>(kOnline), StateOf(Open(profile).get()));
}

}  // namespace
