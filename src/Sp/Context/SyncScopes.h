// What a sync sets for its duration and takes back on every way out, an exception included.
//   OfflineConnectAllowed allowed(session);   // session may be null: nothing is changed
//   SyncInProgress syncing(context);
#pragma once

#include "Context/IStoreContext.h"
#include "Rpc/UserSession.h"

namespace Korvex::Store {

// Lets a user session connect while Outlook is offline.
class OfflineConnectAllowed {
public:
    explicit OfflineConnectAllowed(Rpc::UserSession *session) : m_pSession(session)
    {
        if (m_pSession) {
            m_pSession->SetAllowConnectEvenWhenOLOffline(true);
        }
    }
    ~OfflineConnectAllowed()
    {
        if (m_pSession) {
            m_pSession->SetAllowConnectEvenWhenOLOffline(false);
        }
    }
    OfflineConnectAllowed(const OfflineConnectAllowed &) = delete;
    OfflineConnectAllowed &operator=(const OfflineConnectAllowed &) = delete;

private:
    Rpc::UserSession *m_pSession;
};

// Marks the context syncing.
class SyncInProgress {
public:
    explicit SyncInProgress(IStoreContext *context) : m_pContext(context) { m_pContext->SetSyncInProgress(true); }
    ~SyncInProgress() { m_pContext->SetSyncInProgress(false); }
    SyncInProgress(const SyncInProgress &) = delete;
    SyncInProgress &operator=(const SyncInProgress &) = delete;

private:
    IStoreContext *m_pContext;
};

}  // namespace Korvex::Store
