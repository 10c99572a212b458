// Per-thread records: default names, naming, lanes, suppression, the lock chain and the memory dump.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Logging/CLogSuppressThisThread.h"
#include "LoggingFixture.h"

namespace {

using namespace Korvex::Test;
namespace LogBits = Korvex::Util::LogBits;

// A thread that runs the given steps one at a time, each to its end before Run returns.
class Worker {
public:
    Worker() : m_thread([this] { Loop(); }) {}
    ~Worker()
    {
        Run(nullptr);
        m_thread.join();
    }
    void Run(std::function<void()> step)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_step = step ? std::move(step) : std::function<void()>([this] { m_stop = true; });
        m_pending = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_pending; });
    }

private:
    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            m_changed.wait(lock, [this] { return m_pending; });
            m_step();
            m_pending = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_step;
    bool m_pending = false;
    bool m_stop = false;
    std::thread m_thread;
};

void Say(const wchar_t *text)
{
    TraceVarArgs(true, false, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(L"%s", text);
}

class LogThreads : public LoggingTest {
protected:
    // The line of the main log ending in the text: its leading TABs (the lane) and its name.
    std::pair<size_t, std::wstring> LaneAndName(const std::wstring &text) const
    {
        for (const std::wstring &line : MainLines()) {
            size_t end = line.size() >= text.size() ? line.size() - text.size() : 0;
            if (line.size() >= text.size() && line.compare(end, text.size(), text) == 0) {
                size_t tabs = line.find_first_not_of(L'\t');
                size_t open = line.find(L'[');
                return {tabs, line.substr(open + 5, 8)};
            }
        }
        return {std::wstring::npos, L""};
    }
};

TEST_F(LogThreads, UnnamedThreadsGetTheirDefaultNames)
{
    Say(L"from the first thread");
    std::thread([] {
        g_logger.AddThread();
        Say(L"from the second thread");
    }).join();
    EXPECT_EQ(std::make_pair(size_t{0}, std::wstring(L"MAIN    ")), LaneAndName(L"from the first thread"));
    EXPECT_EQ(std::make_pair(size_t{1}, std::wstring(L"THR00002")), LaneAndName(L"from the second thread"));
}

TEST_F(LogThreads, NamedThreadsShareOneLaneAndFreeTheirOwn)
{
    Worker first, second, third, fourth, callback;
    for (Worker *worker : {&first, &second, &third}) {
        worker->Run([] { g_logger.AddThread(); });  // lanes 1, 2 and 3
    }
    first.Run([] { g_logger.SetThreadName(L"SYNCMAIN", 1, 0, 0, L""); Say(L"one"); });
    second.Run([] { g_logger.SetThreadName(L"CN_STATE", 1, 0, 0, L""); Say(L"two"); });
    third.Run([] { g_logger.SetThreadName(L"WAITSETS", 1, 0, 0, L""); Say(L"three"); });
    fourth.Run([] { Say(L"unnamed"); g_logger.AddThread(); Say(L"four"); });
    callback.Run([] { g_logger.SetThreadName(L"HTTPCBCK", 1, 0, 0, L""); Say(L"callback"); });
    EXPECT_EQ(std::make_pair(size_t{1}, std::wstring(L"SYNCMAIN")), LaneAndName(L"one"));
    EXPECT_EQ(std::make_pair(size_t{1}, std::wstring(L"CN_STATE")), LaneAndName(L"two"));
    EXPECT_EQ(std::make_pair(size_t{1}, std::wstring(L"WAITSETS")), LaneAndName(L"three"));
    EXPECT_EQ(std::make_pair(size_t{2}, std::wstring(L"THR00005")), LaneAndName(L"four"));
    EXPECT_EQ(std::make_pair(size_t{3}, std::wstring(L"HTTPCBCK")), LaneAndName(L"callback"));
    EXPECT_EQ(std::wstring::npos, LaneAndName(L"unnamed").first);  // not registered yet
}

TEST_F(LogThreads, AnEndedThreadGivesBackItsLane)
{
    Worker staying;
    {
        Worker leaving;
        leaving.Run([] { g_logger.AddThread(); });  // lane 1
        staying.Run([] { g_logger.AddThread(); });  // lane 2
    }
    std::thread([] {
        g_logger.AddThread();
        Say(L"in the lane given back");
    }).join();
    EXPECT_EQ(size_t{1}, LaneAndName(L"in the lane given back").first);
}

TEST_F(LogThreads, NamesAreExactlyEightCharactersAndFixedNamesCanBeKept)
{
    g_logger.SetThreadName(L"FIRSTONE", 1, 0, 0, L"");
    EXPECT_EQ(1, g_logger.IsThreadName(L"FIRSTONE"));
    g_logger.SetThreadName(L"SECONDNM", 1, 1, 0, L"");
    EXPECT_EQ(1, g_logger.IsThreadName(L"FIRSTONE"));
    g_logger.SetThreadName(L"THIRDNAM", 1, 0, 0, L"");
    EXPECT_EQ(1, g_logger.IsThreadName(L"THIRDNAM"));
    for (const wchar_t *wrong : {L"SHORT", L"NINECHARS", L""}) {
        g_logger.SetThreadName(wrong, 1, 0, 0, L"");
        EXPECT_EQ(0, g_logger.IsThreadName(wrong)) << wrong;
    }
    EXPECT_EQ(1, g_logger.IsThreadName(L"THIRDNAM"));
    std::thread([] { EXPECT_EQ(0, g_logger.IsThreadName(L"THIRDNAM")); }).join();
}

TEST_F(LogThreads, ADefaultMainNameIsFixed)
{
    Say(L"named MAIN by default");
    g_logger.SetThreadName(L"SYNCMAIN", 1, 1, 0, L"");
    EXPECT_EQ(1, g_logger.IsThreadName(L"MAIN    "));
}

TEST_F(LogThreads, SuppressedThreadsWriteOnlyTheirSummaryLines)
{
    {
        CLogSuppressThisThread outer;
        {
            CLogSuppressThisThread inner;
        }
        CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, L"Hidden", L"");
        Say(L"hidden");
        TraceVarArgs(true, true, 0, LogBits::Error, L"x.cpp", L"F", 9, false)(L"still reported");
    }
    Say(L"heard again");
    std::thread([] {
        CLogSuppressThisThread quiet;  // registers the new thread, so that its block stays silent too
        CLogBlock block(LogBits::AreaGeneral, LogBits::FnInternal, L"HiddenToo", L"");
        Say(L"hidden too");
    }).join();
    // The error stands inside the silent block, one level deep.
    EXPECT_EQ((std::vector<std::wstring>{L"\t### ERROR ### still reported @ x.cpp#9[F()]", L"heard again"}), MainTexts());
    ASSERT_EQ(1u, SummaryLines().size());
}

class LogLockChain : public LoggingTest {
protected:
    void SetUp() override { Start({{L"LogLocks", 1}}); }

    std::vector<std::wstring> Errors() const
    {
        std::vector<std::wstring> errors;
        for (const std::wstring &line : SummaryLines()) {
            errors.push_back(AfterSummaryPrefix(line));
        }
        return errors;
    }
    int m_lockA = 0;
    int m_lockB = 0;
    int m_lockC = 0;
};

TEST_F(LogLockChain, TakingAHigherLevelWhileHoldingALowerOneIsReportedAndRecorded)
{
    g_logger.OnThreadAcquiredLock(&m_lockA, L"m_csOpenWrappers", 100);
    g_logger.OnThreadAcquiredLock(&m_lockB, L"low", 50);
    EXPECT_TRUE(Errors().empty());
    g_logger.OnThreadAcquiredLock(&m_lockC, L"m_csStoreContextMgr", 1000);
    const std::wstring at = L" @ KorvexLogging#";
    std::vector<std::wstring> errors = Errors();
    ASSERT_EQ(3u, errors.size());
    EXPECT_EQ(0u, errors[0].rfind(L"### ERROR ### Lock hierarchy violation while locking 'm_csStoreContextMgr(1000)'. " + at,
                                  0))
        << errors[0];
    EXPECT_EQ(0u, errors[1].rfind(L"### ERROR ### Lower levels already present in the lock chain." + at, 0));
    EXPECT_EQ(0u, errors[2].rfind(L"### ERROR ### Existing lock chain: m_csOpenWrappers(100)->low(50)" + at, 0));
    EXPECT_NE(std::wstring::npos, errors[2].find(L"[CPerThreadLogData::OnThreadAcquiredLock()]"));
    // Taken anyway; taking a held lock again is no violation.
    g_logger.OnThreadAcquiredLock(&m_lockA, L"m_csOpenWrappers", 100);
    EXPECT_EQ(3u, Errors().size());
    EXPECT_EQ(L"m_csOpenWrappers(100)->low(50)->m_csStoreContextMgr(1000)->m_csOpenWrappers(100)",
              g_logger.GetLockChainString());
}

TEST_F(LogLockChain, ReleasesRemoveTheLastOccurrenceAndRestoreTheLevel)
{
    g_logger.OnThreadAcquiredLock(&m_lockA, L"A", 300);
    g_logger.OnThreadAcquiredLock(&m_lockB, L"B", 200);
    g_logger.OnThreadAcquiredLock(&m_lockA, L"A", 300);
    g_logger.OnThreadRelinquishedLock(&m_lockA);
    EXPECT_EQ(L"A(300)->B(200)", g_logger.GetLockChainString());
    g_logger.OnThreadRelinquishedLock(&m_lockC);  // not held: ignored
    g_logger.OnThreadRelinquishedLock(&m_lockB);
    // The last lock is now of level 300 again: a 250 is in order.
    g_logger.OnThreadAcquiredLock(&m_lockC, L"C", 250);
    EXPECT_TRUE(Errors().empty());
    g_logger.OnThreadRelinquishedLock(&m_lockC);
    g_logger.OnThreadRelinquishedLock(&m_lockA);
    EXPECT_EQ(L"", g_logger.GetLockChainString());
    std::vector<std::wstring> texts = MainTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(L"... relinquished 'A'", texts[texts.size() - 3]);
    EXPECT_EQ(L"LockChain: No locks held by this thread", texts[texts.size() - 2]);
    EXPECT_EQ(L" ", texts.back());
}

TEST_F(LogLockChain, AcquisitionsAreLoggedWithTheChain)
{
    g_logger.OnThreadAcquiredLock(&m_lockA, L"A", 300);
    g_logger.OnThreadAcquiredLock(&m_lockB, L"B", 200);
    std::vector<std::wstring> texts = MainTexts();
    EXPECT_EQ((std::vector<std::wstring>{L"... acquired 'A'", L"LockChain: 1 lock(s) held by this thread: A(300)", L" ",
                                         L"... acquired 'B'",
                                         L"LockChain: 2 lock(s) held by this thread: A(300)->B(200)", L" "}),
              texts);
}

TEST_F(LogLockChain, WithoutLogLocksNothingIsRecorded)
{
    Start({{L"LogLocks", 0}});
    g_logger.OnThreadAcquiredLock(&m_lockA, L"A", 100);
    g_logger.OnThreadAcquiredLock(&m_lockB, L"B", 200);
    EXPECT_EQ(L"", g_logger.GetLockChainString());
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(MainTexts().empty());
}

TEST_F(LogLockChain, EachThreadHasItsOwnChain)
{
    g_logger.OnThreadAcquiredLock(&m_lockA, L"A", 100);
    std::thread([this] {
        g_logger.OnThreadAcquiredLock(&m_lockB, L"B", 200);
        EXPECT_EQ(L"B(200)", g_logger.GetLockChainString());
        g_logger.OnThreadRelinquishedLock(&m_lockB);
    }).join();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(L"A(100)", g_logger.GetLockChainString());
}

TEST_F(LogThreads, MemoryUsageIsWrittenAsComments)
{
    g_logger.LogProcessMemoryUsage();
    std::vector<std::wstring> texts = MainTexts();
    ASSERT_EQ(14u, texts.size());
    EXPECT_EQ(L" ", texts[0]);
    EXPECT_EQ(0u, texts[1].rfind(L"Private:                      ", 0));
    EXPECT_EQ(L"Mb", texts[1].substr(texts[1].size() - 2));
    EXPECT_EQ(0u, texts[5].rfind(L"WorkingSetSize:               ", 0));
    EXPECT_EQ(0u, texts[12].rfind(L"QuotaNonPagedPoolUsage:       ", 0));
    EXPECT_EQ(L" ", texts[13]);
}

}  // namespace
