// What the offline object tests share: a profile of the test's own with a clean switch, and a sink
// that records its notifications.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ComOwner.h"
#include "KvxMapiOffline.h"
#include "KvxOfflineTestSwitch.h"

namespace KvxOfflineTest {

// Typed as ULONG like StateOf's result, so that the two compare without a cast.
constexpr ULONG kOffline = MAPIOFFLINE_STATE_OFFLINE;
constexpr ULONG kOnline = MAPIOFFLINE_STATE_ONLINE;

using Korvex::Test::ComOwner;
using Korvex::Test::ReleaseUnknown;

// A profile name of this test only, with nothing recorded in the registry switch.
inline std::wstring FreshProfile(const std::wstring &suffix = L"")
{
    // Null when no test is running, so this has to be called from a test or its SetUp. The name
    // follows suite and test, as in kvx-SetCurrentState-ChangesTheStateAtOnce.
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("kvx-") + test->test_suite_name() + "-" + test->name();
    std::wstring profile(name.begin(), name.end());
    profile += suffix;
    for (wchar_t &c : profile) {
        // Names of parameterized tests contain slashes.
        if (c == L'/') {
            c = L'-';
        }
    }
    // The result is ignored because the key is often not there yet. Removing it makes the profile
    // start online, whatever an earlier run left behind.
    RegDeleteTreeW(HKEY_CURRENT_USER, (std::wstring(KVX_OFFLINE_SWITCH_KEY) + L"\\" + profile).c_str());
    return profile;
}

inline ComOwner<IMAPIOfflineMgr> Open(const std::wstring &profile)
{
    IMAPIOfflineMgr *offline = nullptr;
    HRESULT hr = HrOpenOfflineObj(0, profile.c_str(), &GUID_GlobalState, nullptr, &offline);
    // ASSERT_EQ cannot be used in a function that returns a value, so a failure is noted and the
    // caller gets whatever pointer there is. Callers that go on to use the object check it with
    // ASSERT_TRUE.
    EXPECT_EQ(S_OK, hr);
    return ComOwner<IMAPIOfflineMgr>(offline);
}

inline ULONG StateOf(IMAPIOfflineMgr *offline)
{
    ULONG state = 0;
    EXPECT_EQ(S_OK, offline->GetCurrentState(&state));
    return state;
}

// One notification as a sink saw it.
struct Seen {
    DWORD thread;
    MAPIOFFLINE_NOTIFY notify;
};

// The test owns the sink, and Release only counts without ever deleting. That lets tests read the
// count to see whether a registration still holds the sink, and keeps the records readable after
// it has ended.
class RecordingNotify : public IMAPIOfflineNotify {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **object) override
    {
        if (riid == IID_IUnknown || riid == IID_IMAPIOfflineNotify) {
            *object = static_cast<IMAPIOfflineNotify *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Interlocked, since references may be taken and given back on different threads.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&m_refs)); }
    STDMETHODIMP_(void) Notify(const MAPIOFFLINE_NOTIFY *notify) override
    {
        {
            // The lock covers the recording alone. onNotify runs after it is released, so a
            // callback may block or start further changes while the test reads the records.
            std::lock_guard lock(m_mutex);
            // Stores a copy, so the record does not depend on the caller's structure after Notify
            // returns.
            m_seen.push_back({GetCurrentThreadId(), *notify});
        }
        m_changed.notify_all();
        // Read without a lock, so onNotify must be set before the sink is registered. As it runs
        // after the recording, a record can be visible while its callback is still at work.
        if (onNotify) {
            onNotify(*notify);
        }
    }

    // What it has seen so far.
    std::vector<Seen> SeenSoFar()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // Waits (at most 10 s) until it has seen this many notifications.
    std::vector<Seen> WaitFor(size_t count)
    {
        std::unique_lock lock(m_mutex);
        // Returns at once if there are enough records already. After the time limit it returns
        // what there is, so callers must check the size before they index.
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_seen.size() >= count; });
        return m_seen;
    }
    LONG References() const { return m_refs; }

    // Runs inside Notify, on the notifying thread.
    std::function<void(const MAPIOFFLINE_NOTIFY &)> onNotify;

private:
    // Starts at 1 for the test that owns the sink; each registration comes on top.
    LONG m_refs = 1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

// Builds a registration that Advise accepts. Tests of refused registrations start from it and
// alter one field.
inline MAPIOFFLINE_ADVISEINFO AdviseInfo(IUnknown *sink, ULONG clientToken = 0,
                                         ULONG stateMask = MAPIOFFLINE_STATE_ALL)
{
    MAPIOFFLINE_ADVISEINFO info{};
    info.ulSize = sizeof(info);
    info.ulClientToken = clientToken;
    info.CallbackType = MAPIOFFLINE_CALLBACK_TYPE_NOTIFY;
    info.pCallback = sink;
    info.ulAdviseType = MAPIOFFLINE_ADVISE_TYPE_STATECHANGE;
    info.ulStateMask = stateMask;
    return info;
}

inline ULONG AdviseSink(IMAPIOfflineMgr *offline, RecordingNotify &sink, ULONG clientToken = 0,
                        ULONG stateMask = MAPIOFFLINE_STATE_ALL)
{
    MAPIOFFLINE_ADVISEINFO info = AdviseInfo(&sink, clientToken, stateMask);
    // Starts at 0 so that the check below shows that Advise has written a token.
    ULONG token = 0;
    EXPECT_EQ(S_OK, offline->Advise(MAPIOFFLINE_ADVISE_DEFAULT, &info, &token));
    EXPECT_NE(0u, token);
    return token;
}

// The three notifications of one change, as every sink must see them.
inline void ExpectChange(const std::vector<Seen> &seen, size_t first, ULONG clientToken, ULONG oldState,
                         ULONG newState)
{
    // Guards the indexing below: with first at 3 there must be at least six records. A failure
    // leaves only this function, and the calling test goes on. More records are allowed, so tests
    // that need an exact number check the size themselves.
    ASSERT_GE(seen.size(), first + 3);
    const MAPIOFFLINE_NOTIFY_TYPE order[] = {MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_START,
                                             MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE,
                                             MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_DONE};
    for (size_t i = 0; i < 3; ++i) {
        const MAPIOFFLINE_NOTIFY &n = seen[first + i].notify;
        EXPECT_EQ(sizeof(MAPIOFFLINE_NOTIFY), n.ulSize) << i;
        EXPECT_EQ(order[i], n.NotifyType) << i;
        EXPECT_EQ(clientToken, n.ulClientToken) << i;
        EXPECT_EQ(static_cast<ULONG>(MAPIOFFLINE_STATE_OFFLINE_MASK), n.Info.StateChange.ulMask) << i;
        EXPECT_EQ(oldState, n.Info.StateChange.ulStateOld) << i;
        EXPECT_EQ(newState, n.Info.StateChange.ulStateNew) << i;
    }
}

}  // namespace KvxOfflineTest
