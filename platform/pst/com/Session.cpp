#include "Session.h"
#include "common/ComPtr.h"

#include <mapicode.h>

namespace KvxPst {

using KvxPlatform::ComPtr;

ComPtr<IMAPISupport> Session::Support() const
{
    std::lock_guard guard(m_lock);
    return m_support;
}

void Session::SetSupport(ComPtr<IMAPISupport> support)
{
    std::lock_guard guard(m_lock);
    m_support = std::move(support);
}

HRESULT Session::Subscribe(const std::vector<BYTE> &key, ULONG eventMask, IMAPIAdviseSink *sink, ULONG *connection)
{
    ComPtr<IMAPISupport> support = Support();
    if (!support || loggedOff) {
        return MAPI_E_INVALID_OBJECT;
    }
    std::vector<BYTE> buffer(CbNewNOTIFKEY(key.size()));
    auto *notifKey = reinterpret_cast<NOTIFKEY *>(buffer.data());
    notifKey->cb = static_cast<ULONG>(key.size());
    std::copy(key.begin(), key.end(), notifKey->ab);
    const HRESULT hr = support->Subscribe(notifKey, eventMask, 0, sink, connection);
    if (SUCCEEDED(hr)) {
        std::lock_guard guard(m_lock);
        m_connections.insert(*connection);
    }
    return hr;
}

HRESULT Session::Unsubscribe(ULONG connection)
{
    ComPtr<IMAPISupport> support;
    {
        std::lock_guard guard(m_lock);
        if (!m_connections.erase(connection)) {
            return MAPI_E_NOT_FOUND;
        }
        support = m_support;
    }
    return support ? support->Unsubscribe(connection) : S_OK;
}

void Session::Close()
{
    ComPtr<IMAPISupport> support;
    std::set<ULONG> connections;
    {
        std::lock_guard guard(m_lock);
        support = std::move(m_support);
        m_support = ComPtr<IMAPISupport>();
        connections.swap(m_connections);
    }
    if (support) {
        for (ULONG c : connections) {
            support->Unsubscribe(c);
        }
    }
}

}  // namespace KvxPst
