// The process-wide view of the server connections (the one instance is gConnMgr): every
// Connection registers itself for its whole life, so that all of them can be disconnected (trust
// or account settings changed), moved to another port (the server redirected) and logged. It
// holds the one flag that says whether Outlook works offline, which every connection reads before
// it touches the network, and counts the bytes sent and received.
//   gConnMgr.NotifyOnlineOfflineTransition(FALSE);  // every send now fails with 12029
#pragma once

#include <windows.h>

#include <list>

#include "Threading/CriticalSection.h"
#include "Logging/KorObj.h"
#include "KvxExports.h"

namespace Korvex::Rpc {

class Connection;

class KVXRPC_API ConnectionMgr : public Util::KorObj {
public:
    // More than this since the totals last went to the summary log sends them there again.
    static constexpr DWORD kSummaryIntervalMs = 300000;

    ConnectionMgr();
    ConnectionMgr(const ConnectionMgr &other);
    ConnectionMgr &operator=(const ConnectionMgr &other);
    virtual ~ConnectionMgr();

    void RegisterConnection(Connection *connection);
    // Nothing happens for a connection that is not registered.
    void UnregisterConnection(Connection *connection);
    size_t GetCount() const { return m_connections.size(); }

    void NotifyOnlineOfflineTransition(BOOL nowOnline);
    BOOL IsOffline();

    void DisconnectAll();
    // Every connection to that server whose port differs is disconnected and takes the port;
    // connections to other servers stay as they are.
    void RedirectAll(const wchar_t *server, unsigned port);

    void NotifyBytesSent(DWORD count);
    void NotifyBytesReceived(DWORD count);
    DWORD BytesSent();
    DWORD BytesReceived();
    void LogConnectionStats();
    void LogConnections();

protected:
    // The tick count the summary interval is measured with.
    virtual DWORD Ticks() const;

private:
    Util::CriticalSection m_csList;
    BOOL m_bOnline = TRUE;
    std::list<Connection *> m_connections;
    Util::CriticalSection m_csStats;
    DWORD m_dwBytesSent = 0;
    DWORD m_dwBytesReceived = 0;
    bool m_bStatsTickSet = false;
    DWORD m_dwStatsTick = 0;
};

// The process's connection manager, built when KVXRPC32 loads.
extern KVXRPC_API ConnectionMgr gConnMgr;

}  // namespace Korvex::Rpc
