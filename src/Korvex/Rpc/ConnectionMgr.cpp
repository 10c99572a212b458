#include "Rpc/ConnectionMgr.h"

#include <algorithm>

#include "Threading/AutoCriticalSection.h"
#include "Logging/KVXLogging.h"
#include "KorvexTrace.h"
#include "Rpc/Connection.h"
#include "Base/StringUtil.h"

namespace Korvex::Rpc {

namespace {

const wchar_t kSource[] = L"src\\Korvex\\Rpc\\ConnectionMgr.cpp";

using Util::AutoCriticalSection;
namespace LogBits = Util::LogBits;

#define KVX_CONN_COMMENT KVX_RPC_COMMENT(LogBits::AreaConn, LogBits::General)

// KVXSTATS lines are written at the detailed comment level only.
constexpr DWORD kStatsLevel = 0x1000;

}  // namespace

ConnectionMgr gConnMgr;

ConnectionMgr::ConnectionMgr() = default;

ConnectionMgr::ConnectionMgr(const ConnectionMgr &other)
    : KorObj(other), m_bOnline(other.m_bOnline), m_connections(other.m_connections),
      m_dwBytesSent(other.m_dwBytesSent), m_dwBytesReceived(other.m_dwBytesReceived),
      m_bStatsTickSet(other.m_bStatsTickSet), m_dwStatsTick(other.m_dwStatsTick)
{
}

ConnectionMgr &ConnectionMgr::operator=(const ConnectionMgr &other)
{
    if (this != &other) {
        KorObj::operator=(other);
        m_bOnline = other.m_bOnline;
        m_connections = other.m_connections;
        m_dwBytesSent = other.m_dwBytesSent;
        m_dwBytesReceived = other.m_dwBytesReceived;
        m_bStatsTickSet = other.m_bStatsTickSet;
        m_dwStatsTick = other.m_dwStatsTick;
    }
    return *this;
}

ConnectionMgr::~ConnectionMgr() = default;

DWORD ConnectionMgr::Ticks() const
{
    return GetTickCount();
}

void ConnectionMgr::RegisterConnection(Connection *connection)
{
    KVX_CONN_COMMENT(L"Registering connection: '%s'", connection->GetIdText());
    {
        AutoCriticalSection lock(m_csList);
        m_connections.push_back(connection);
    }
    LogConnections();
}

void ConnectionMgr::UnregisterConnection(Connection *connection)
{
    KVX_CONN_COMMENT(L"Unregistering connection: '%s'", connection->GetIdText());
    {
        AutoCriticalSection lock(m_csList);
        auto found = std::find(m_connections.begin(), m_connections.end(), connection);
        if (found != m_connections.end()) {
            m_connections.erase(found);
        }
    }
    LogConnections();
}

void ConnectionMgr::NotifyOnlineOfflineTransition(BOOL nowOnline)
{
    AutoCriticalSection lock(m_csList);
    const BOOL online = nowOnline ? TRUE : FALSE;
    if (online != m_bOnline) {
        KVX_CONN_COMMENT(L"bNowOnline: %d", online);
        m_bOnline = online;
    }
}

BOOL ConnectionMgr::IsOffline()
{
    AutoCriticalSection lock(m_csList);
    return m_bOnline ? FALSE : TRUE;
}

void ConnectionMgr::DisconnectAll()
{
    AutoCriticalSection lock(m_csList);
    for (Connection *connection : m_connections) {
        connection->Disconnect();
    }
}

void ConnectionMgr::RedirectAll(const wchar_t *server, unsigned port)
{
    AutoCriticalSection lock(m_csList);
    for (Connection *connection : m_connections) {
        const wchar_t *own = connection->GetServer();
        const bool sameServer = own && server && CompareStringOrdinal(own, -1, server, -1, TRUE) == CSTR_EQUAL;
        if (sameServer && connection->GetPort() != port) {
            connection->Disconnect();
            connection->SetPort(port);
        }
    }
}

void ConnectionMgr::NotifyBytesSent(DWORD count)
{
    AutoCriticalSection lock(m_csStats);
    m_dwBytesSent += count;
    if (g_logger.IsLoggingCmntLevel(kStatsLevel)) {
        KVX_CONN_COMMENT(L"KVXSTATS: Sent %s. Total sent this session: %s", Util::FormatByteCountStr(count).c_str(),
                         Util::FormatByteCountStr(m_dwBytesSent).c_str());
    }
}

void ConnectionMgr::NotifyBytesReceived(DWORD count)
{
    AutoCriticalSection lock(m_csStats);
    m_dwBytesReceived += count;
    if (g_logger.IsLoggingCmntLevel(kStatsLevel)) {
        KVX_CONN_COMMENT(L"KVXSTATS: Received %s. Total received this session: %s",
                         Util::FormatByteCountStr(count).c_str(), Util::FormatByteCountStr(m_dwBytesReceived).c_str());
    }
}

DWORD ConnectionMgr::BytesSent()
{
    AutoCriticalSection lock(m_csStats);
    return m_dwBytesSent;
}

DWORD ConnectionMgr::BytesReceived()
{
    AutoCriticalSection lock(m_csStats);
    return m_dwBytesReceived;
}

void ConnectionMgr::LogConnectionStats()
{
    AutoCriticalSection lock(m_csStats);
    const std::wstring sent = Util::FormatByteCountStr(m_dwBytesSent);
    const std::wstring received = Util::FormatByteCountStr(m_dwBytesReceived);
    const wchar_t kTotals[] = L"KVXSTATS: Total bytes this session: Sent:%s Rcvd:%s";
    KVX_CONN_COMMENT(kTotals, sent.c_str(), received.c_str());
    KVX_CONN_COMMENT(L" ");
    const DWORD now = Ticks();
    if (!m_bStatsTickSet) {
        m_bStatsTickSet = true;
        m_dwStatsTick = now;
    } else if (now - m_dwStatsTick > kSummaryIntervalMs) {
        TraceVarArgs(false, true, LogBits::AreaGeneral, LogBits::General, nullptr, nullptr, 0, false)(
            kTotals, sent.c_str(), received.c_str());
        m_dwStatsTick = now;
    }
}

void ConnectionMgr::LogConnections()
{
    AutoCriticalSection lock(m_csList);
    KVX_CONN_COMMENT(L"Active Connections");
    KVX_CONN_COMMENT(L"------------------");
    int position = 0;
    for (Connection *connection : m_connections) {
        KVX_CONN_COMMENT(L"Connection %-3d '%s'", ++position, connection->GetIdText());
    }
    KVX_CONN_COMMENT(L" ");
}

}  // namespace Korvex::Rpc
