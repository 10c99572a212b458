// The one registration of a store's object events that the store context manager keeps for all
// clients that advise through it: each notification goes to the clients of the whole store and
// to those of the one object it is about. Change records stay hidden from clients; entry ids of
// embedded stores are given that store's identity in the router's own copy of the notification.
#pragma once

#include <mapidefs.h>

#include <map>
#include <vector>

#include "Context/AdviseSinkObject.h"
#include "Context/CClientAdviseSink.h"
#include "Threading/CriticalSection.h"

namespace Korvex::Mapi {
class NamedProps;
}

namespace Korvex::Store {

class CAdviseSinkRouter : public AdviseSinkObject {
public:
    CAdviseSinkRouter() = default;
    ~CAdviseSinkRouter() override;

    STDMETHODIMP_(ULONG) OnNotify(ULONG count, LPNOTIFICATION notifications) override;

    HRESULT Initialize(IMsgStore *store, const std::vector<BYTE> &key);
    HRESULT AddClientAdviseSink(IMsgStore *store, ULONG cbEntryId, LPENTRYID entryId, ULONG eventMask,
                                IMAPIAdviseSink *sink, ULONG *connection);
    HRESULT RemoveClientAdviseSink(ULONG connection);
    bool HasClientAdviseSinks();

    ULONG m_ulInnerConnection = 0;
    const std::vector<BYTE> &Key() const { return m_key; }
    IMsgStore *Store() const { return m_pStore; }

private:
    using SinkMap = std::multimap<std::vector<BYTE>, CClientAdviseSink *>;
    // Delivers one notification; returns without delivering when it is not routed.
    void Route(const NOTIFICATION &notification);

    Util::CriticalSection m_csRouter;
    std::vector<BYTE> m_key;
    SinkMap m_clientStoreAdviseSinkMap;
    SinkMap m_clientObjectAdviseSinkMap;
    std::map<ULONG, CClientAdviseSink *> m_clientAdviseSinkConnectionMap;
    IMsgStore *m_pStore = nullptr;
    Mapi::NamedProps *m_pNames = nullptr;
};

// The next process-wide client connection number (the first is 1).
ULONG NextClientConnection();

}  // namespace Korvex::Store
