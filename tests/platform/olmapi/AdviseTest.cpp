// Advise sinks of the offline object: what they are told of a change, on which thread, which
// sinks hear of it, and how registrations end.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

#include "OfflineTestUtil.h"

namespace {

using namespace KvxOfflineTest;

// Set passes this flag by default. With it a change returns after the sinks have been told, so a
// test can read SeenSoFar at once. A test that passes MAPIOFFLINE_FLAG_DEFAULT instead has to wait
// for the notifications itself.
constexpr ULONG kBlock = MAPIOFFLINE_FLAG_BLOCK;
constexpr ULONG kMask = MAPIOFFLINE_STATE_OFFLINE_MASK;

// Holds one object, opened on a profile named after the running test, and the sinks the test
// registers with it. A test creates a sink, registers it through AdviseSink, changes the state
// through Set and then compares what the sink recorded.
class Advise : public testing::Test {
protected:
    void SetUp() override
    {
        profile = FreshProfile();
        offline = Open(profile);
        // A fatal failure in SetUp keeps the test body from running, so the tests use offline
        // without checking it.
        ASSERT_TRUE(offline);
    }
    HRESULT Set(ULONG state, ULONG flags = kBlock) { return offline->SetCurrentState(flags, kMask, state, nullptr); }
    // A sink that outlives the object, and so any registration the test leaves behind.
    RecordingNotify &NewSink()
    {
        // Held by pointer, because the vector may move its elements as it grows, while the
        // references already returned and the addresses given to Advise must stay valid.
        sinks.push_back(std::make_unique<RecordingNotify>());
        return *sinks.back();
    }

    // The order of these members matters: they are destroyed in reverse, so offline is released,
    // and its registrations with it, before the sinks are freed.
    std::vector<std::unique_ptr<RecordingNotify>> sinks;
    std::wstring profile;
    ComOwner<IMAPIOfflineMgr> offline;
};

TEST_F(Advise, GoingOfflineIsAnnouncedInThreeStepsOnTheObjectsOwnThread)
{
    RecordingNotify &sink = NewSink();
    AdviseSink(offline.get(), sink, 0x5150);
    ASSERT_EQ(S_OK, Set(kOffline, MAPIOFFLINE_FLAG_DEFAULT));
    // Without the blocking flag SetCurrentState may return before the sink has heard anything, so
    // the test waits for the three records.
    auto seen = sink.WaitFor(3);
    ASSERT_EQ(3u, seen.size());
    ExpectChange(seen, 0, 0x5150, kOnline, kOffline);
    EXPECT_NE(GetCurrentThreadId(), seen[0].thread) << "not the caller's thread";
    EXPECT_EQ(seen[0].thread, seen[1].thread);
    EXPECT_EQ(seen[0].thread, seen[2].thread);

    ASSERT_EQ(S_OK, Set(kOnline, MAPIOFFLINE_FLAG_DEFAULT));
    // Records pile up over both changes: 0 to 2 belong to going offline and 3 to 5 to coming back,
    // hence the wait for six and the start index of 3 below.
    seen = sink.WaitFor(6);
    ExpectChange(seen, 3, 0x5150, kOffline, kOnline);
    EXPECT_EQ(seen[0].thread, seen[3].thread) << "one notifying thread per profile";
}

TEST_F(Advise, BlockingChangeReturnsOnceEverySinkHasBeenTold)
{
    RecordingNotify &first = NewSink();
    RecordingNotify &second = NewSink();
    AdviseSink(offline.get(), first, 1);
    AdviseSink(offline.get(), second, 2);
    ASSERT_EQ(S_OK, Set(kOffline));
    // Read without waiting on purpose: ExpectChange needs three records, so a blocking change that
    // returned too early would show up here.
    ExpectChange(first.SeenSoFar(), 0, 1, kOnline, kOffline);
    ExpectChange(second.SeenSoFar(), 0, 2, kOnline, kOffline);
}

TEST_F(Advise, SettingTheStateItHasTellsNoOne)
{
    RecordingNotify &sink = NewSink();
    AdviseSink(offline.get(), sink);
    // The profile starts online, so this call changes nothing, and neither does the second
    // kOffline below. Only the middle call counts, which gives three records in all, not nine.
    ASSERT_EQ(S_OK, Set(kOnline));
    ASSERT_EQ(S_OK, Set(kOffline));
    ASSERT_EQ(S_OK, Set(kOffline));
    auto seen = sink.SeenSoFar();
    ASSERT_EQ(3u, seen.size()) << "only the one change";
    ExpectChange(seen, 0, 0, kOnline, kOffline);
}

TEST_F(Advise, OnlySinksWhoseMaskMeetsTheChangeAreTold)
{
    // A sink is told when its mask shares a bit with the changed part of the state; it need not
    // cover all of it. The last two masks are accepted by Advise, but they share no bit with this
    // change.
    struct Case {
        ULONG stateMask;
        bool told;
    } cases[] = {
        {MAPIOFFLINE_STATE_ALL, true},
        {MAPIOFFLINE_STATE_OFFLINE_MASK, true},
        {MAPIOFFLINE_STATE_OFFLINE, true},
        {0x00000300, false},
        {0x003f0000, false},
    };
    for (const Case &c : cases) {
        AdviseSink(offline.get(), NewSink(), 0, c.stateMask);
    }
    ASSERT_EQ(S_OK, Set(kOffline));
    // The loop above made one sink for each case in the same order, so sinks[i] belongs to
    // cases[i].
    for (size_t i = 0; i < sinks.size(); ++i) {
        EXPECT_EQ(cases[i].told ? 3u : 0u, sinks[i]->SeenSoFar().size()) << std::hex << cases[i].stateMask;
    }
}

TEST_F(Advise, UnadviseStopsTheNotificationsAndReleasesTheSink)
{
    RecordingNotify &kept = NewSink();
    RecordingNotify &dropped = NewSink();
    AdviseSink(offline.get(), kept);
    ULONG token = AdviseSink(offline.get(), dropped);
    // The count starts at 1 for the test's own hold, and the registration adds one. Unadvise must
    // bring it back to 1.
    EXPECT_EQ(2, dropped.References()) << "the registration holds the sink";
    ASSERT_EQ(S_OK, Set(kOffline));
    ASSERT_EQ(S_OK, offline->Unadvise(MAPIOFFLINE_UNADVISE_DEFAULT, token));
    EXPECT_EQ(1, dropped.References());
    ASSERT_EQ(S_OK, Set(kOnline));
    // Both sinks heard the first change, three records each. The second came after Unadvise, so
    // dropped stays at 3 while kept reaches 6.
    EXPECT_EQ(3u, dropped.SeenSoFar().size());
    EXPECT_EQ(6u, kept.SeenSoFar().size());
    EXPECT_EQ(E_INVALIDARG, offline->Unadvise(MAPIOFFLINE_UNADVISE_DEFAULT, token)) << "already gone";
}

TEST_F(Advise, RegistrationsBelongToTheObjectThatMadeThem)
{
    RecordingNotify &sink = NewSink();
    ULONG token = AdviseSink(offline.get(), sink);
    {
        auto other = Open(profile);
        ASSERT_TRUE(other);
        // The token comes from offline. Another object does not know it, even though it is open on
        // the same profile.
        EXPECT_EQ(E_INVALIDARG, other->Unadvise(MAPIOFFLINE_UNADVISE_DEFAULT, token));
    }
    // Checked after other has been released as well: neither its refused Unadvise nor its end may
    // touch the registration made through offline.
    EXPECT_EQ(2, sink.References());
    offline.reset();
    EXPECT_EQ(1, sink.References()) << "releasing the object ends its registrations";
}

TEST_F(Advise, SinkMayCallBackIntoTheObjectFromItsNotification)
{
    RecordingNotify &sink = NewSink();
    ULONG token = 0;
    HRESULT fromInside = E_FAIL;
    HRESULT unadvised = E_FAIL;
    // The lambda captures token by reference. It is filled in before the first change is made, so
    // the callback sees the real value.
    sink.onNotify = [&](const MAPIOFFLINE_NOTIFY &n) {
        // This branch runs for both changes. Going offline makes it ask for online, and the
        // notification of that second change makes it ask for online again. The state is then
        // already online, so no one is told and the chain ends.
        if (n.NotifyType == MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE) {
            // A blocking change from the notifying thread cannot wait for itself.
            fromInside = offline->SetCurrentState(kBlock, kMask, kOnline, nullptr);
        } else if (n.NotifyType == MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_DONE && n.Info.StateChange.ulStateNew == kOnline) {
            // Called from the sink's own notification, so Unadvise must not wait here for that
            // notification to end. Doing it at the last step of the second change lets the sink
            // record all six.
            unadvised = offline->Unadvise(MAPIOFFLINE_UNADVISE_DEFAULT, token);
        }
    };
    token = AdviseSink(offline.get(), sink);
    ASSERT_EQ(S_OK, Set(kOffline));
    auto seen = sink.WaitFor(6);
    EXPECT_EQ(S_OK, fromInside);
    ExpectChange(seen, 3, 0, kOffline, kOnline);
    // The blocking change that the sink made has been told once it returned; the sink unadvised.
    ASSERT_EQ(S_OK, Set(kOffline));
    // Notify records before it runs onNotify, so WaitFor(6) can return while the callback is still
    // inside Unadvise. The result is therefore read only after the next blocking change.
    EXPECT_EQ(S_OK, unadvised);
    EXPECT_EQ(6u, sink.SeenSoFar().size());
    EXPECT_EQ(static_cast<ULONG>(kOffline), StateOf(offline.get()));
}

TEST_F(Advise, UnadviseFromAnotherThreadWaitsForANotificationInProgress)
{
    RecordingNotify &sink = NewSink();
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> returned{false};
    std::atomic<bool> unadviseReturnedDuringNotify{false};
    // Unadvise is called while this callback sleeps. If it waits as it should, returned is still
    // false when the callback reads it; if it came back early, the main thread would have set
    // returned within the 300 ms.
    sink.onNotify = [&](const MAPIOFFLINE_NOTIFY &n) {
        if (n.NotifyType == MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_START) {
            SetEvent(entered);
            Sleep(300);
            unadviseReturnedDuringNotify = returned.load();
        }
    };
    ULONG token = AdviseSink(offline.get(), sink);
    // Must not block: a blocking change would return only after the sink was done, and Unadvise
    // would no longer meet a notification in progress.
    ASSERT_EQ(S_OK, Set(kOffline, MAPIOFFLINE_FLAG_DEFAULT));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 10000));
    EXPECT_EQ(S_OK, offline->Unadvise(MAPIOFFLINE_UNADVISE_DEFAULT, token));
    returned = true;
    CloseHandle(entered);
    EXPECT_FALSE(unadviseReturnedDuringNotify.load());
    // Gives stray notifications time to arrive before the count is checked. The single record is
    // the start that was in progress.
    Sleep(100);
    EXPECT_EQ(1u, sink.SeenSoFar().size()) << "nothing after the start once unadvised";
}

TEST_F(Advise, UnadviseReleasesTheSinkAtOnceWhileAnotherSinkIsBeingTold)
{
    RecordingNotify &slow = NewSink();
    RecordingNotify &other = NewSink();
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Holds slow inside its first notification until the test sets it. The 10 s limit on the waits
    // keeps a failing run from hanging.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    slow.onNotify = [&](const MAPIOFFLINE_NOTIFY &n) {
        if (n.NotifyType == MAPIOFFLINE_NOTIFY_TYPE_STATECHANGE_START) {
            SetEvent(entered);
            WaitForSingleObject(go, 10000);
        }
    };
    AdviseSink(offline.get(), slow);
    // Registered after slow, and the test relies on slow being told first: other is then removed
    // before its turn and records nothing.
    ULONG token = AdviseSink(offline.get(), other);
    ASSERT_EQ(S_OK, Set(kOffline, MAPIOFFLINE_FLAG_DEFAULT));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 10000));
    EXPECT_EQ(S_OK, offline->Unadvise(MAPIOFFLINE_UNADVISE_DEFAULT, token));
    EXPECT_EQ(1, other.References()) << "the registration's reference ends with Unadvise";
    SetEvent(go);
    // The later records also show that slow's callback for the start has returned, so the events
    // it uses can be closed below.
    EXPECT_EQ(3u, slow.WaitFor(3).size());
    EXPECT_TRUE(other.SeenSoFar().empty());
    CloseHandle(go);
    CloseHandle(entered);
}

TEST_F(Advise, BadRegistrationsAreRejected)
{
    RecordingNotify &sink = NewSink();
    // Answers IUnknown only.
    class NotASink : public IUnknown {
    public:
        STDMETHODIMP QueryInterface(REFIID riid, void **object) override
        {
            *object = riid == IID_IUnknown ? this : nullptr;
            return *object ? S_OK : E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return 2; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
    } notASink;

    // Each case takes a valid registration from AdviseInfo and spoils one field, so that the field
    // named is the reason for the refusal.
    struct Case {
        const char *what;
        void (*change)(MAPIOFFLINE_ADVISEINFO &);
    } cases[] = {
        {"size too small", [](MAPIOFFLINE_ADVISEINFO &i) { i.ulSize = sizeof(i) - 4; }},
        {"unknown callback type", [](MAPIOFFLINE_ADVISEINFO &i) { i.CallbackType = MAPIOFFLINE_CALLBACK_TYPE(1); }},
        {"no callback", [](MAPIOFFLINE_ADVISEINFO &i) { i.pCallback = nullptr; }},
        {"no advise type", [](MAPIOFFLINE_ADVISEINFO &i) { i.ulAdviseType = 0; }},
        {"unknown advise type", [](MAPIOFFLINE_ADVISEINFO &i) { i.ulAdviseType = 2; }},
        {"empty state mask", [](MAPIOFFLINE_ADVISEINFO &i) { i.ulStateMask = 0; }},
        {"state mask beyond all", [](MAPIOFFLINE_ADVISEINFO &i) { i.ulStateMask = 0x80000003; }},
    };
    for (const Case &c : cases) {
        MAPIOFFLINE_ADVISEINFO info = AdviseInfo(&sink);
        c.change(info);
        // Starts non-zero to show that a refused Advise sets the token to 0, a value AdviseSink
        // never accepts for a registration that succeeded.
        ULONG token = 99;
        EXPECT_EQ(E_INVALIDARG, offline->Advise(MAPIOFFLINE_ADVISE_DEFAULT, &info, &token)) << c.what;
        EXPECT_EQ(0u, token) << c.what;
    }
    MAPIOFFLINE_ADVISEINFO info = AdviseInfo(&sink);
    ULONG token = 0;
    EXPECT_EQ(E_INVALIDARG, offline->Advise(1, &info, &token)) << "unknown flags";
    EXPECT_EQ(E_INVALIDARG, offline->Advise(MAPIOFFLINE_ADVISE_DEFAULT, nullptr, &token));
    EXPECT_EQ(E_INVALIDARG, offline->Advise(MAPIOFFLINE_ADVISE_DEFAULT, &info, nullptr));
    // The callback pointer itself is valid but does not answer the notify interface, which gives
    // E_NOINTERFACE rather than E_INVALIDARG.
    MAPIOFFLINE_ADVISEINFO wrong = AdviseInfo(&notASink);
    EXPECT_EQ(E_NOINTERFACE, offline->Advise(MAPIOFFLINE_ADVISE_DEFAULT, &wrong, &token));
    EXPECT_EQ(1, sink.References()) << "no failed registration keeps the sink";
    EXPECT_EQ(E_INVALIDARG, offline->Unadvise(1, 1)) << "unknown flags";
    EXPECT_EQ(E_INVALIDARG, offline->Unadvise(MAPIOFFLINE_UNADVISE_DEFAULT, 0));
}

}  // namespace
