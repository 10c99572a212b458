// The cross-process lock and its guard: contention with another process, abandoned mutexes,
// locks without a mutex, the comments it writes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "LogCapture.h"
#include "LoggingFixture.h"
#include "Threading/AutoCrossProcessLock.h"
#include "Threading/CrossProcessLock.h"

namespace Korvex::Test {
namespace {

using Util::AutoCrossProcessLock;
using Util::CrossProcessLock;
using Util::LogBits::Error;
using Util::LogBits::General;

// Arguments: mutex name, event set once the mutex is held, event to wait for, and "release" or
// "abandon" (end without releasing).
KVX_CHILD_ROLE(util_mutex_holder)
{
    if (args.size() != 4) {
        return 2;
    }
    // Initial ownership is not granted when the mutex exists already: wait for it.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, args[0].c_str());
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, args[1].c_str());
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, args[2].c_str());
    if (!mutex || !held || !done || WaitForSingleObject(mutex, 30000) != WAIT_OBJECT_0) {
        return 3;
    }
    SetEvent(held);
    WaitForSingleObject(done, 60000);
    if (args[3] == L"release") {
        ReleaseMutex(mutex);
    }
    return 0;
}

std::wstring UniqueName(const wchar_t *what)
{
    return std::wstring(L"KvxTest-") + what + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount());
}

// Another process holding a named mutex until Finish().
class MutexHolder {
public:
    MutexHolder(const std::wstring &mutexName, const wchar_t *mode)
        : m_heldName(UniqueName(L"held")), m_doneName(UniqueName(L"done")),
          m_held(CreateEventW(nullptr, TRUE, FALSE, m_heldName.c_str())),
          m_done(CreateEventW(nullptr, TRUE, FALSE, m_doneName.c_str()))
    {
        m_child = std::thread([this, mutexName, mode] {
            m_exitCode = RunChild("util_mutex_holder", {mutexName, m_heldName, m_doneName, mode});
        });
    }
    ~MutexHolder()
    {
        Finish();
        CloseHandle(m_held);
        CloseHandle(m_done);
    }
    bool WaitHeld() { return WaitForSingleObject(m_held, 30000) == WAIT_OBJECT_0; }
    int Finish()
    {
        SetEvent(m_done);
        if (m_child.joinable()) {
            m_child.join();
        }
        return m_exitCode;
    }

private:
    std::wstring m_heldName;
    std::wstring m_doneName;
    HANDLE m_held;
    HANDLE m_done;
    std::thread m_child;
    int m_exitCode = -1;
};

class CrossProcessLocks : public LoggingTest {
protected:
    void SetUp() override { Start({{L"LogLocks", 1}}); }
};

TEST_F(CrossProcessLocks, AZeroWaitOnAMutexAnotherProcessHoldsGivesUpAndReleasesNothing)
{
    std::wstring name = UniqueName(L"contended");
    CrossProcessLock lock(L"m_cplSyncLock", 3000, 0);
    ASSERT_TRUE(lock.Init(name.c_str()));
    MutexHolder holder(name, L"release");
    ASSERT_TRUE(holder.WaitHeld());
    LogCapture capture;
    {
        AutoCrossProcessLock guard(lock, 0, TRUE);
        EXPECT_FALSE(guard.GotLock());
        EXPECT_EQ(L"", g_logger.GetLockChainString());
    }
    EXPECT_EQ(1u, capture.Count(General, L"CrossProcessLock: couldn't get the lock, someone else is using it"));
    EXPECT_EQ(0u, capture.Count(General, L"CrossProcessLock: releasing cross-process lock"));
    EXPECT_EQ(0u, capture.Errors());
    EXPECT_EQ(0, holder.Finish());
    AutoCrossProcessLock after(lock, 10000, TRUE);
    EXPECT_TRUE(after.GotLock());
    EXPECT_EQ(name + L"(3000)", g_logger.GetLockChainString());
}

TEST_F(CrossProcessLocks, AMutexLeftByAnEndedProcessIsTakenWithTheAbandonedComment)
{
    std::wstring name = UniqueName(L"abandoned");
    CrossProcessLock lock(5000);
    ASSERT_TRUE(lock.Init(name.c_str()));
    lock.SetNoLog(TRUE);
    {
        MutexHolder holder(name, L"abandon");
        ASSERT_TRUE(holder.WaitHeld());
        EXPECT_EQ(0, holder.Finish());
    }
    LogCapture capture;
    AutoCrossProcessLock guard(lock, TRUE);
    EXPECT_TRUE(guard.GotLock());
    EXPECT_EQ(1u, capture.Count(General, L"CrossProcessLock: got WAIT_ABANDONED"));
    EXPECT_EQ(0u, capture.Count(General, L"CrossProcessLock: got the lock"));
}

struct CommentCase {
    int noLog;
    size_t routine;  // each of the routine comments
};

class CrossProcessLockComments : public CrossProcessLocks, public testing::WithParamInterface<CommentCase> {};

TEST_P(CrossProcessLockComments, RoutineCommentsFollowNoLog)
{
    const CommentCase &c = GetParam();
    std::wstring name = UniqueName(L"comments");
    CrossProcessLock lock(L"m_cplUserSessSharedMemLock", 400, 5000);
    lock.SetNoLog(c.noLog);
    LogCapture capture;
    ASSERT_TRUE(lock.Init(name.c_str()));
    EXPECT_STREQ(name.c_str(), lock.GetIdText());
    ASSERT_TRUE(lock.GetCrossProcessLock());
    EXPECT_EQ(name + L"(400)", g_logger.GetLockChainString());
    lock.ReleaseCrossProcessLock();
    EXPECT_EQ(L"", g_logger.GetLockChainString());
    EXPECT_EQ(c.routine, capture.Count(General, L"CrossProcessLock: creating lock object with name: '" + name + L"'"));
    EXPECT_EQ(c.routine, capture.Count(General, L"CrossProcessLock: got the lock"));
    EXPECT_EQ(c.routine, capture.Count(General, L"CrossProcessLock: releasing cross-process lock"));
    // The reports of the lock tracking are not routine comments of the lock.
    EXPECT_EQ(1u, capture.Count(General, L"Acquiring '" + name + L"'..."));
    EXPECT_EQ(1u, capture.Count(General, L"Relinquishing '" + name + L"'..."));
    EXPECT_EQ(0u, capture.Errors());
}

INSTANTIATE_TEST_SUITE_P(Cases, CrossProcessLockComments, testing::Values(CommentCase{0, 1}, CommentCase{1, 0}));

TEST_F(CrossProcessLocks, ALockWithoutAMutexNeverReportsItHoldsIt)
{
    CrossProcessLock never(L"cplFileMapperLock", 600, INFINITE);
    // A name already taken by an event: the mutex cannot be made.
    std::wstring clash = UniqueName(L"clash");
    HANDLE clashEvent = CreateEventW(nullptr, TRUE, FALSE, clash.c_str());
    CrossProcessLock failed(L"cplFileMapperLock", 600, INFINITE);
    LogCapture capture;
    EXPECT_FALSE(failed.Init(clash.c_str()));
    EXPECT_EQ(1u, capture.Count(Error, L"could not create cross process lock, this is very bad"));
    for (CrossProcessLock *lock : {&never, &failed}) {
        capture.Clear();
        EXPECT_FALSE(lock->GetCrossProcessLockEx(0));
        {
            AutoCrossProcessLock guard(*lock, TRUE);
            EXPECT_FALSE(guard.GotLock());
        }
        EXPECT_EQ(2u, capture.Count(Error, L"no cross process lock object, bad!!!"));
        lock->ReleaseCrossProcessLock();
        EXPECT_EQ(3u, capture.Count(Error, L"no cross process lock object, bad!!!"));
        EXPECT_EQ(L"", g_logger.GetLockChainString());
    }
    CloseHandle(clashEvent);
}

TEST_F(CrossProcessLocks, InitWithoutANameFails)
{
    CrossProcessLock lock;
    LogCapture capture;
    EXPECT_FALSE(lock.Init(nullptr));
    EXPECT_EQ(1u, capture.Count(Error, L"no lock identifier!"));
}

TEST_F(CrossProcessLocks, AGuardNotAskedToTakeTakesNothing)
{
    CrossProcessLock lock(L"m_cplGalSyncLock", 3000, 0);
    ASSERT_TRUE(lock.Init(UniqueName(L"inactive").c_str()));
    LogCapture capture;
    {
        AutoCrossProcessLock guard(lock, 0, FALSE);
        EXPECT_FALSE(guard.GotLock());
    }
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(CrossProcessLocks, ACopyHoldsItsOwnHandleToTheSameMutex)
{
    std::wstring name = UniqueName(L"copy");
    auto original = std::make_unique<CrossProcessLock>(L"m_cplLocalStoreChanges", 450, 1234);
    ASSERT_TRUE(original->Init(name.c_str()));
    CrossProcessLock copy(*original);
    CrossProcessLock assigned;
    assigned = *original;
    original.reset();  // the copies' handles stay open
    EXPECT_STREQ(name.c_str(), copy.GetIdText());
    EXPECT_EQ(450u, copy.GetLockLevel());
    EXPECT_EQ(1234u, assigned.GetDefaultWait());
    ASSERT_TRUE(copy.GetCrossProcessLockEx(0));
    bool otherGot = true;
    std::thread([&] { otherGot = assigned.GetCrossProcessLockEx(0) != 0; }).join();
    EXPECT_FALSE(otherGot);  // the same mutex, held by this thread
    copy.ReleaseCrossProcessLock();
    std::thread([&] {
        otherGot = assigned.GetCrossProcessLockEx(0) != 0;
        assigned.ReleaseCrossProcessLock();
    }).join();
    EXPECT_TRUE(otherGot);
}

// Nested takes on the holding thread only count: the mutex stays held until the outermost release,
// and one release too many fails as it did before.
TEST_F(CrossProcessLocks, NestedTakesHoldTheMutexUntilTheOutermostRelease)
{
    const std::wstring name = UniqueName(L"nested");
    CrossProcessLock lock(L"m_cplNested", 300, 0);
    ASSERT_TRUE(lock.Init(name.c_str()));
    HANDLE other = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    ASSERT_NE(nullptr, other);
    auto takenElsewhere = [other] {
        DWORD result = WAIT_FAILED;
        std::thread([&] {
            result = WaitForSingleObject(other, 0);
            if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
                ReleaseMutex(other);
            }
        }).join();
        return result == WAIT_OBJECT_0;
    };
    ASSERT_TRUE(lock.GetCrossProcessLockEx(0));
    {
        AutoCrossProcessLock inner(lock, 0, TRUE);
        EXPECT_TRUE(inner.GotLock());
        ASSERT_TRUE(lock.GetCrossProcessLockEx(0));
        lock.ReleaseCrossProcessLock();
    }
    EXPECT_FALSE(takenElsewhere());  // still held after the inner releases
    lock.ReleaseCrossProcessLock();
    EXPECT_TRUE(takenElsewhere());
    LogCapture capture;
    lock.ReleaseCrossProcessLock();  // not held: ReleaseMutex fails and says so
    EXPECT_EQ(1u, capture.Count(Error, L"Failed to ReleaseMutex"));
    CloseHandle(other);
}

}  // namespace
}  // namespace Korvex::Test
