// Notifications of the store, raised through the logon's support object once a change has
// committed, so that MAPI hands them to the sinks on its notification thread:
// - object events (created, deleted, modified, moved, copied, search complete, new mail) go to the
//   object's key, its folder's key (and the old folder's) and the store's key, where Advise on the
//   object, the folder or the whole store subscribed;
// - row events (fnevExtended, under keys of the store's own that no entry id can name) tell the
//   row sources of live tables which objects to look at again.
// Every logon of one store file in the process shares MAPI's keys, so a change made through one
// store object reaches the sinks and tables of the others.
#pragma once

#include "Session.h"

#include "store/ChangeSet.h"

#include <mutex>
#include <set>
#include <vector>

namespace KvxPst {

class Notifier {
public:
    // What a row event asks of the tables that hear it.
    enum RowEvent : ULONG {
        kRowsChanged = 1,  // the objects listed (8-byte object ids) may have changed, come or gone
        kRowsReload = 2,   // too much changed: read the table again
        kTreeChanged = 3,  // folders came, went or moved (a deep hierarchy reads itself again)
    };
    // More objects than this in one folder's row event make it a reload.
    static constexpr size_t kMaxRowEvents = 256;

    static std::vector<BYTE> ObjectKey(const MAPIUID &store, int64_t oid, ULONG kind);
    static std::vector<BYTE> StoreKey(const MAPIUID &store);
    static std::vector<BYTE> RowsKey(const MAPIUID &store, int64_t folder);
    static std::vector<BYTE> TreeKey(const MAPIUID &store);

    // The key Advise subscribes for an entry id: none or the store's own is the whole store; any
    // other must be an object of this store (MAPI_E_INVALID_ENTRYID).
    static std::vector<BYTE> AdviseKey(const Session &session, ULONG cbEntryID, const void *lpEntryID);
    // IMsgStore::Advise and IMSLogon::Advise.
    static HRESULT Advise(Session &session, ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask,
                          LPMAPIADVISESINK lpAdviseSink, ULONG *lpulConnection);

    static void Publish(Session &session, const ChangeSet &changes);
    // fnevNewMail for a message that arrived (IMsgStore::NotifyNewMail).
    static HRESULT NewMail(Session &session, const NOTIFICATION &notification);
};

// The Advise connections of a store or logon object, ended with the object at the latest.
class AdviseConnections {
public:
    explicit AdviseConnections(Session &session) : m_session(session) {}
    ~AdviseConnections();
    AdviseConnections(const AdviseConnections &) = delete;
    AdviseConnections &operator=(const AdviseConnections &) = delete;

    HRESULT Advise(ULONG cbEntryID, LPENTRYID lpEntryID, ULONG ulEventMask, LPMAPIADVISESINK lpAdviseSink,
                   ULONG *lpulConnection);
    HRESULT Unadvise(ULONG ulConnection);

private:
    Session &m_session;
    std::mutex m_lock;
    std::set<ULONG> m_connections;
};

}  // namespace KvxPst
