// The connection manager: the offline flag, the list of connections with its log, disconnecting
// and redirecting them, and the byte counters with their summary line.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Logging/KVXLogging.h"
#include "LogCapture.h"
#include "Logging/LoggerTestSeam.h"
#include "Rpc/Connection.h"
#include "Rpc/ConnectionMgr.h"

namespace Korvex::Test {
namespace {

using namespace Korvex::Rpc;
namespace LogBits = Util::LogBits;

// A manager whose clock the test moves.
class ClockedMgr : public ConnectionMgr {
public:
    // The value counts in milliseconds and is moved by hand, so five minutes pass without waiting.
    DWORD now = 1000;

protected:
    DWORD Ticks() const override { return now; }
};

TEST(ConnectionMgr, TheOfflineFlagChangesOnlyOnATransition)
{
    ConnectionMgr manager;
    EXPECT_FALSE(manager.IsOffline());
    LogCapture log;
    manager.NotifyOnlineOfflineTransition(FALSE);
    EXPECT_TRUE(manager.IsOffline());
    // A second notice of the same state is no transition, so the count of log lines below stays at
    // 1.
    manager.NotifyOnlineOfflineTransition(FALSE);
    EXPECT_EQ(1u, log.Count(LogBits::General, L"bNowOnline: 0"));
    manager.NotifyOnlineOfflineTransition(TRUE);
    EXPECT_FALSE(manager.IsOffline());
    EXPECT_EQ(1u, log.Count(LogBits::General, L"bNowOnline: 1"));
}

TEST(ConnectionMgr, ListsTheRegisteredConnectionsInOrder)
{
    // The global manager may already hold connections from elsewhere in the process, so every
    // check is made relative to this count.
    const size_t before = gConnMgr.GetCount();
    // Connections register themselves when constructed and unregister when destroyed. The first
    // one is on the heap so that it can be removed in the middle of the test, before the other
    // two.
    auto first = std::make_unique<Connection>(L"one", L"127.0.0.1", 80, FALSE, 1, nullptr, FALSE);
    Connection second(L"two", L"127.0.0.1", 80, FALSE, 1, nullptr, FALSE);
    Connection third(L"three", L"127.0.0.1", 80, FALSE, 1, nullptr, FALSE);
    EXPECT_EQ(before + 3, gConnMgr.GetCount());
    first.reset();
    EXPECT_EQ(before + 2, gConnMgr.GetCount());
    LogCapture log;
    gConnMgr.LogConnections();
    std::vector<std::wstring> texts;
    for (const Util::LogLine &line : log.Lines()) {
        texts.push_back(line.text);
    }
    // Two heading lines, before + 2 connections and one closing line make before + 5. With before
    // = 0 the second connection is number 1 at index 2, and the third is number 2 at index 3.
    ASSERT_EQ(before + 5, texts.size());
    EXPECT_EQ(L"Active Connections", texts[0]);
    EXPECT_EQ(L"------------------", texts[1]);
    wchar_t expected[300];
    swprintf(expected, 300, L"Connection %-3d '%ls'", static_cast<int>(before + 1), second.GetIdText());
    EXPECT_EQ(expected, texts[before + 2]);
    swprintf(expected, 300, L"Connection %-3d '%ls'", static_cast<int>(before + 2), third.GetIdText());
    EXPECT_EQ(expected, texts[before + 3]);
    EXPECT_EQ(L" ", texts.back());
    // Unregistering what is not registered does nothing.
    ConnectionMgr other;
    other.UnregisterConnection(&second);
    EXPECT_EQ(0u, other.GetCount());
}

TEST(ConnectionMgr, RedirectMovesOnlyTheRedirectingServersOtherPorts)
{
    Connection a(L"a", L"mail.example.test", 443, TRUE, 1, nullptr, FALSE);
    // The host name differs only in case, so this is the same server, and its port already is the
    // target of the redirect.
    Connection b(L"b", L"MAIL.example.test", 8443, TRUE, 1, nullptr, FALSE);
    Connection c(L"c", L"other.example.test", 443, TRUE, 1, nullptr, FALSE);
    gConnMgr.RedirectAll(L"mail.example.test", 8443);
    EXPECT_EQ(8443u, a.GetPort());
    EXPECT_EQ(8443u, b.GetPort());
    EXPECT_EQ(443u, c.GetPort());
    // Repeating the redirect changes nothing, and disconnecting everything afterwards leaves the
    // ports alone.
    gConnMgr.RedirectAll(L"mail.example.test", 8443);
    EXPECT_EQ(8443u, a.GetPort());
    gConnMgr.DisconnectAll();
    EXPECT_EQ(443u, c.GetPort());
}

TEST(ConnectionMgr, CountsBytesAndSendsTheTotalsToTheSummaryEveryFiveMinutes)
{
    ClockedMgr manager;
    LogCapture log;
    manager.NotifyBytesSent(1);
    EXPECT_EQ(0u, log.Count(LogBits::General, L"KVXSTATS: Sent"));  // only at the detailed level
    {
        // The destructor resets the logger at the end of this block, so the detailed level applies
        // only to the two calls inside it.
        struct RestoreLogger {
            ~RestoreLogger() { Util::LoggerTestSeam::Reset(); }
        } restore;
        g_logger.SetLevel(0xFFFF, 0xFFFF, 0xFFFF);
        // 1535 / 1024 is 1.49902, shown as 1.499KB. The total is 1.5KB because the single byte
        // sent before, though not logged, was counted: 1 + 1535 = 1536.
        manager.NotifyBytesSent(1535);
        manager.NotifyBytesReceived(100);
        EXPECT_EQ(1u, log.Count(LogBits::General, L"KVXSTATS: Sent 1.499KB. Total sent this session: 1.5KB"));
        EXPECT_EQ(1u, log.Count(LogBits::General, L"KVXSTATS: Received 100B. Total received this session: 100B"));
    }
    manager.NotifyBytesSent(512);
    EXPECT_EQ(2048u, manager.BytesSent());
    EXPECT_EQ(100u, manager.BytesReceived());
    // A summary line is one that goes to the summary and not to the main log. This keeps it apart
    // from the totals line that LogConnectionStats writes to the main log.
    auto summaries = [&] {
        size_t n = 0;
        for (const Util::LogLine &line : log.Lines()) {
            n += line.toSummary && !line.toMain && line.text.find(L"KVXSTATS: Total bytes") != std::wstring::npos;
        }
        return n;
    };
    manager.LogConnectionStats();
    EXPECT_EQ(1u, log.Count(LogBits::General, L"KVXSTATS: Total bytes this session: Sent:2KB Rcvd:100B"));
    EXPECT_EQ(0u, summaries());
    // The clock now stands at 301000, exactly 300000 ms after the first call, and that is not yet
    // enough. At 302000 the summary is sent, and at 303000 only a second has passed since then, so
    // no second one follows.
    manager.now += 300000;
    manager.LogConnectionStats();
    EXPECT_EQ(0u, summaries());
    manager.now += 1000;
    manager.LogConnectionStats();
    EXPECT_EQ(1u, summaries());
    manager.now += 1000;
    manager.LogConnectionStats();
    EXPECT_EQ(1u, summaries());
}

}  // namespace
}  // namespace Korvex::Test
