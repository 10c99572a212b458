// The in-process levelled locks: what they report to the lock tracking, the guards, copies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "LogCapture.h"
#include "LoggingFixture.h"
#include "Threading/AutoCriticalSection.h"
#include "Threading/CriticalSection.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Test {
namespace {

using Util::AutoCriticalSection;
using Util::CriticalSection;
using Util::LogBits::Error;
using Util::LogBits::General;

// Runs fn on a thread of its own (its own lock chain) and waits for it.
void OnOwnThread(const std::function<void()> &fn) { std::thread(fn).join(); }

// Starts logging with LogLocks at 1, which the lock lines and the lock chain depend on.
class LevelledLocks : public LoggingTest {
protected:
    void SetUp() override { Start({{L"LogLocks", 1}}); }
};

// Two locks taken in the order first, second. The field errors is the number of error lines
// expected, and violated is the start of the quoted lock text; it is null, and not read, when
// errors is 0.
struct OrderCase {
    const wchar_t *first;
    DWORD firstLevel;
    const wchar_t *second;
    DWORD secondLevel;
    size_t errors;
    const wchar_t *violated;
};

class LevelledLockOrder : public LevelledLocks, public testing::WithParamInterface<OrderCase> {};

TEST_P(LevelledLockOrder, OnlyAHigherLevelAfterALowerOneIsReported)
{
    const OrderCase &c = GetParam();
    CriticalSection first(c.first, c.firstLevel);
    CriticalSection second(c.second, c.secondLevel);
    LogCapture capture;
    std::wstring chain;
    // The thread is new, so its chain holds these two locks and nothing left from elsewhere. The
    // guards leave in reverse order when the lambda ends.
    OnOwnThread([&] {
        AutoCriticalSection outer(first);
        AutoCriticalSection inner(second);
        // Has to be read while both guards hold, because leaving a lock takes it off the chain.
        chain = g_logger.GetLockChainString();
    });
    // One violation writes three error lines: the lock that broke the order, the reason and the
    // chain so far. They are looked up one by one below.
    EXPECT_EQ(c.errors, capture.Errors());
    if (c.errors) {
        EXPECT_EQ(1u, capture.Count(Error, std::wstring(L"Lock hierarchy violation while locking '") + c.violated));
        EXPECT_EQ(1u, capture.Count(Error, L"Lower levels already present in the lock chain."));
        EXPECT_EQ(1u, capture.Count(Error, L"Existing lock chain: "));
    }
    // For the first case this gives "m_csStoreContextMgr(1000)->m_csOpenWrappers(100)". The chain
    // has the same form after a violation, since the second lock is still taken.
    std::wstring expected = std::wstring(c.first) + L"(" + std::to_wstring(c.firstLevel) + L")->" + c.second +
                            L"(" + std::to_wstring(c.secondLevel) + L")";
    EXPECT_EQ(expected, chain);
}

// Levels may fall or stay equal along a chain: 1000 then 100 and 500 then 500 pass, while 100 then
// 1000 is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, LevelledLockOrder,
    testing::Values(OrderCase{L"m_csStoreContextMgr", 1000, L"m_csOpenWrappers", 100, 0, nullptr},
                    OrderCase{L"m_csOpenWrappers", 100, L"m_csStoreContextMgr", 1000, 3,
                              L"m_csStoreContextMgr(1000)'. "},
                    OrderCase{L"same1", 500, L"same2", 500, 0, nullptr}));

TEST_F(LevelledLocks, TwoThreadsTakingTwoLocksInOppositeOrdersReportOnlyTheWrongOne)
{
    CriticalSection wrappers(L"m_csOpenWrappers", 100);
    Util::CrossProcessLock trust(L"m_cplCertTrustMgr", 300, 0);
    // The name given here, not the one given to the constructor, is what the violation message
    // below shows.
    ASSERT_TRUE(trust.Init(L"KvxTest-LevelledLocks-Trust"));
    LogCapture capture;
    // Level 300 and then level 100, the allowed order.
    std::thread right([&] {
        ASSERT_TRUE(trust.GetCrossProcessLockEx(5000));
        wrappers.Enter();
        wrappers.Leave();
        trust.ReleaseCrossProcessLock();
    });
    // The first thread has ended before the second starts, so the opposite orders cannot deadlock
    // here. The check looks at the order within one thread and needs no real collision.
    right.join();
    EXPECT_EQ(0u, capture.Errors());
    std::thread wrong([&] {
        wrappers.Enter();
        // Level 300 after level 100. The violation is reported but the lock is still granted, so
        // the call returns true.
        ASSERT_TRUE(trust.GetCrossProcessLockEx(5000));
        trust.ReleaseCrossProcessLock();
        wrappers.Leave();
    });
    wrong.join();
    EXPECT_EQ(1u, capture.Count(Error, L"Lock hierarchy violation while locking 'KvxTest-LevelledLocks-Trust(300)'. "));
    EXPECT_EQ(1u, capture.Count(Error, L"Existing lock chain: m_csOpenWrappers(100)"));
    // The same capture showed no error after the first thread, so all three come from the second.
    EXPECT_EQ(3u, capture.Errors());
}

TEST_F(LevelledLocks, TakingAHeldLockAgainIsNoViolation)
{
    CriticalSection high(L"high", 900);
    CriticalSection low(L"low", 100);
    LogCapture capture;
    OnOwnThread([&] {
        AutoCriticalSection a(high);
        AutoCriticalSection b(low);
        // Going from 100 to 900 would be a violation for a lock not yet held. This thread already
        // owns the section, so entering it again cannot block and is not reported.
        AutoCriticalSection again(high);
        // The repeated entry is listed a second time in the chain.
        EXPECT_EQ(L"high(900)->low(100)->high(900)", g_logger.GetLockChainString());
    });
    EXPECT_EQ(0u, capture.Errors());
}

// One setting of LogLocks with one kind of lock, and what a single enter and leave must then log
// and chain.
struct ReportCase {
    DWORD logLocks;
    bool tracked;
    size_t comments;  // "Acquiring" and "Relinquishing" lines each
    const wchar_t *chainWhileHeld;
};

class LevelledLockReports : public LevelledLocks, public testing::WithParamInterface<ReportCase> {
protected:
    // Replaces the base set-up, so that LogLocks comes from the case instead of being fixed at 1.
    void SetUp() override { Start({{L"LogLocks", GetParam().logLocks}}); }
};

TEST_P(LevelledLockReports, OnlyTrackedLocksWithLogLocksOnReportAndChain)
{
    const ReportCase &c = GetParam();
    CriticalSection tracked(L"m_csTentativeList", 500);
    // Built without name and level, which is what makes it untracked.
    CriticalSection untracked;
    CriticalSection &lock = c.tracked ? tracked : untracked;
    LogCapture capture;
    std::wstring chain;
    lock.Enter();
    chain = g_logger.GetLockChainString();
    lock.Leave();
    EXPECT_EQ(c.chainWhileHeld, chain);
    // Leaving must empty the chain again, in the cases where nothing was put on it as well.
    EXPECT_EQ(L"", g_logger.GetLockChainString());
    EXPECT_EQ(c.comments, capture.Count(General, L"Acquiring '"));
    EXPECT_EQ(c.comments, capture.Count(General, L"Relinquishing '"));
    EXPECT_EQ(c.comments, capture.Count(General, L"... acquired '"));
}

// Both conditions are needed: a tracked lock with LogLocks 0 and an untracked one with LogLocks 1
// each stay silent.
INSTANTIATE_TEST_SUITE_P(Cases, LevelledLockReports,
                         testing::Values(ReportCase{1, true, 1, L"m_csTentativeList(500)"},
                                         ReportCase{0, true, 0, L""}, ReportCase{1, false, 0, L""}));

TEST_F(LevelledLocks, NamesAndTracking)
{
    CriticalSection unnamed;
    // Giving a level is enough to be tracked. With an empty or a null name the id text falls back
    // to the "p:" form of the unnamed section.
    CriticalSection empty(L"", 7);
    CriticalSection null(nullptr, 8);
    CriticalSection named(L"m_csOpenWrappers", 100);
    EXPECT_FALSE(unnamed.IsTracked());
    EXPECT_EQ(0u, unnamed.GetLockLevel());
    wchar_t expected[64];
    // The address of the section and the id of this thread, which built it. The id is in
    // hexadecimal, left-aligned and padded to at least four characters.
    swprintf(expected, 64, L"p:%p t:%-4X", static_cast<void *>(&unnamed), static_cast<unsigned>(GetCurrentThreadId()));
    EXPECT_STREQ(expected, unnamed.GetIdText());
    EXPECT_TRUE(empty.IsTracked());
    EXPECT_EQ(7u, empty.GetLockLevel());
    // Compares the prefix alone, because the rest depends on the address and the thread.
    EXPECT_EQ(0, wcsncmp(empty.GetIdText(), L"p:", 2));
    EXPECT_TRUE(null.IsTracked());
    EXPECT_EQ(0, wcsncmp(null.GetIdText(), L"p:", 2));
    EXPECT_STREQ(L"m_csOpenWrappers", named.GetIdText());
}

// Whether another thread could take the section right now (it leaves it again at once).
bool FreeForOthers(CriticalSection &section)
{
    bool taken = false;
    // A critical section lets its owner in again, so a try on the calling thread would succeed
    // even while that thread holds it. The thread that got in must also be the one that leaves.
    OnOwnThread([&] {
        taken = section.TryEnter() != 0;
        if (taken) {
            section.Leave();
        }
    });
    return taken;
}

TEST_F(LevelledLocks, AFailedTryOnlyGuardReportsAndReleasesNothing)
{
    CriticalSection section(L"m_csWaitSetConnection", 2000);
    HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Holds the section from the moment it signals taken until release is set, so the guard below
    // is sure to find it occupied.
    std::thread holder([&] {
        section.Enter();
        SetEvent(taken);
        WaitForSingleObject(release, INFINITE);
        section.Leave();
    });
    // Without this wait the guard could get the section before the holder does.
    WaitForSingleObject(taken, INFINITE);
    // Starts after the holder has entered, so the holder's own "acquired" line is not counted.
    LogCapture capture;
    {
        // With TRUE the guard tries once and does not block. As the try failed, it counts as
        // already left and its destructor has nothing to release.
        AutoCriticalSection guard(section, TRUE);
        EXPECT_TRUE(guard.Left());
        EXPECT_EQ(L"", g_logger.GetLockChainString());
    }
    EXPECT_EQ(0u, capture.Count(General, L"... acquired '"));
    EXPECT_EQ(0u, capture.Count(General, L"Relinquishing '"));
    EXPECT_FALSE(FreeForOthers(section));  // still the holder's
    // Comes after the counts, since the holder's leaving writes a "Relinquishing" line too.
    SetEvent(release);
    // The holder must be out of the section before it is tried again.
    holder.join();
    EXPECT_TRUE(FreeForOthers(section));
    CloseHandle(taken);
    CloseHandle(release);
}

TEST_F(LevelledLocks, AGuardLeftEarlyLeavesOnce)
{
    CriticalSection section(L"m_csStoreContextMgr", 1000);
    LogCapture capture;
    {
        AutoCriticalSection guard(section);
        EXPECT_FALSE(guard.Left());
        guard.Leave();
        EXPECT_TRUE(guard.Left());
        // The second call and the destructor after it must both do nothing. Three chances to leave
        // give one "Relinquishing" line.
        guard.Leave();
    }
    EXPECT_EQ(1u, capture.Count(General, L"Relinquishing 'm_csStoreContextMgr'"));
    EXPECT_EQ(L"", g_logger.GetLockChainString());
    EXPECT_TRUE(FreeForOthers(section));
}

TEST_F(LevelledLocks, ACopiedSectionHasTheNameAndASectionOfItsOwn)
{
    CriticalSection original(L"m_csTentativeList", 500);
    // The copy takes over name, level and tracking but not the lock itself, so holding the
    // original does not block the copy.
    CriticalSection copy(original);
    EXPECT_STREQ(L"m_csTentativeList", copy.GetIdText());
    EXPECT_EQ(500u, copy.GetLockLevel());
    EXPECT_TRUE(copy.IsTracked());
    AutoCriticalSection held(original);
    EXPECT_TRUE(FreeForOthers(copy));
    EXPECT_FALSE(FreeForOthers(original));
}

}  // namespace
}  // namespace Korvex::Test
