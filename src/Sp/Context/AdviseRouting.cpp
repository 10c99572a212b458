// The store context manager's routed registrations: one advise sink router per store, shared by
// every client that advises through the manager, and torn down with its last client.
#include "Context/StoreContextManager.h"

#include "Context/CAdviseSinkRouter.h"
#include "Logging/CLogBlock.h"
#include "Logging/LogBits.h"
#include "Logging/TraceVarArgs.h"
#include "Threading/AutoCriticalSection.h"

namespace Korvex::Store {

using namespace Util::LogBits;

namespace {

constexpr const wchar_t *kSource = L"src\\Sp\\Context\\AdviseRouting.cpp";
// Critical errors, extended events and table events are not routed.
constexpr ULONG kRoutableEvents = 0xFE;

TraceVarArgs Comment() { return TraceVarArgs(true, false, AreaGeneral, General, nullptr, nullptr, 0, false); }
TraceVarArgs ErrorLine(const wchar_t *function, int line)
{
    return TraceVarArgs(true, true, 0, Error, kSource, function, line, false);
}

}  // namespace

HRESULT StoreContextManager::Advise(IMsgStore *store, const MAPIUID &storeUid, ULONG cbEntryId, LPENTRYID entryId,
                                    ULONG eventMask, IMAPIAdviseSink *sink, ULONG *connection)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::Advise";
    CLogBlock block(AreaGeneral, FnAPI, function, std::wstring());
    Comment()(L"ulEventMask=0x%x", static_cast<unsigned>(eventMask));
    if (eventMask & ~kRoutableEvents) {
        Comment()(L"Returning MAPI_E_UNKNOWN_FLAGS");
        return MAPI_E_UNKNOWN_FLAGS;
    }
    if (!store || !sink || !connection) {
        return E_INVALIDARG;
    }
    const StoreKey key(reinterpret_cast<const BYTE *>(&storeUid), reinterpret_cast<const BYTE *>(&storeUid) + sizeof(storeUid));
    Util::AutoCriticalSection lock(m_csAdvise);
    auto found = m_adviseSinkRouterMap.find(key);
    if (found != m_adviseSinkRouterMap.end()) {
        CAdviseSinkRouter *router = found->second;
        const HRESULT hr = router->AddClientAdviseSink(store, cbEntryId, entryId, eventMask, sink, connection);
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"AddClientAdviseSink() failed : 0x%x", static_cast<unsigned>(hr));
            return hr;
        }
        router->AddRef();
        m_adviseSinkRouterConnectionMap[*connection] = router;
        return S_OK;
    }
    auto *router = new (std::nothrow) CAdviseSinkRouter();
    if (!router) {
        return E_OUTOFMEMORY;
    }
    router->AddRef();  // the creation reference, dropped below on every path
    HRESULT hr = router->Initialize(store, key);
    if (FAILED(hr)) {
        ErrorLine(function, __LINE__)(L"CAdviseSinkRouter Initialize() failed : 0x%x", static_cast<unsigned>(hr));
    } else {
        ULONG client = 0;
        hr = router->AddClientAdviseSink(store, cbEntryId, entryId, eventMask, sink, &client);
        if (FAILED(hr)) {
            ErrorLine(function, __LINE__)(L"AddClientAdviseSink() failed : 0x%x", static_cast<unsigned>(hr));
        } else {
            ULONG inner = 0;
            hr = store->Advise(0, nullptr, kRoutableEvents, router, &inner);
            if (FAILED(hr)) {
                ErrorLine(function, __LINE__)(L"Inner msgstore Advise() failed : 0x%x", static_cast<unsigned>(hr));
            } else {
                router->m_ulInnerConnection = inner;
                router->AddRef();
                m_adviseSinkRouterMap[key] = router;
                router->AddRef();
                m_adviseSinkRouterConnectionMap[client] = router;
                *connection = client;
            }
        }
    }
    router->Release();
    return hr;
}

HRESULT StoreContextManager::Unadvise(IMsgStore *store, ULONG connection)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::Unadvise";
    CLogBlock block(AreaGeneral, FnAPI, function, std::wstring());
    Util::AutoCriticalSection lock(m_csAdvise);
    auto found = m_adviseSinkRouterConnectionMap.find(connection);
    if (found == m_adviseSinkRouterConnectionMap.end()) {
        ErrorLine(function, __LINE__)(L"Failed to find connection %d in AdviseSinkRouterConnectionMap",
                                      static_cast<int>(connection));
        return MAPI_E_NOT_FOUND;
    }
    CAdviseSinkRouter *router = found->second;
    m_adviseSinkRouterConnectionMap.erase(found);
    const HRESULT hr = DropRouterClient(router, connection, store);
    router->Release();
    return hr;
}

// Removes the client from its router; the router's last client takes the router out of the map
// and its registration off the store (the given one, or the router's own when null).
HRESULT StoreContextManager::DropRouterClient(CAdviseSinkRouter *router, ULONG connection, IMsgStore *store)
{
    const wchar_t *function = L"Korvex::Store::StoreContextManager::Unadvise";
    router->RemoveClientAdviseSink(connection);
    if (router->HasClientAdviseSinks()) {
        return S_OK;
    }
    auto keyed = m_adviseSinkRouterMap.find(router->Key());
    if (keyed == m_adviseSinkRouterMap.end()) {
        ErrorLine(function, __LINE__)(L"Failed to find connection %d in AdviseSinkRouterMap", static_cast<int>(connection));
        return S_OK;
    }
    keyed->second->Release();
    m_adviseSinkRouterMap.erase(keyed);
    IMsgStore *target = store ? store : router->Store();
    const HRESULT hr = target ? target->Unadvise(router->m_ulInnerConnection) : E_INVALIDARG;
    if (FAILED(hr) && store) {
        ErrorLine(function, __LINE__)(L"Inner msgstore Unadvise() failed : 0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    return S_OK;
}

void StoreContextManager::CleanupAdviseSinks()
{
    Util::AutoCriticalSection lock(m_csAdvise);
    while (!m_adviseSinkRouterConnectionMap.empty()) {
        auto first = m_adviseSinkRouterConnectionMap.begin();
        const ULONG connection = first->first;
        CAdviseSinkRouter *router = first->second;
        m_adviseSinkRouterConnectionMap.erase(first);
        DropRouterClient(router, connection, nullptr);
        router->Release();
    }
}

}  // namespace Korvex::Store
