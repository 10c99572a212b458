// The add-ins of a start: the entries the Addins keys list, each one to connect created in process
// from its ProgID and driven through _IDTExtensibility2 by vtable, and what became of each. Every
// call into an add-in runs inside the host's busy mark with a new empty custom array; a failing
// call is recorded with its code and the error it raised. The start's steps stop after the call
// that left a quit pending (they answer false), so that the quit runs once that call has returned.
#pragma once

#include <windows.h>

#include <functional>
#include <vector>

#include "AddinKeys.h"
#include "KvxClientHost.h"
#include "KvxExtensibility.h"
#include "common/ComPtr.h"

namespace KvxClient {

using KvxPlatform::ComPtr;

class ClientHost;
class ComAddIn;

class AddinHost {
public:
    explicit AddinHost(ClientHost &host);
    ~AddinHost();
    AddinHost(const AddinHost &) = delete;
    AddinHost &operator=(const AddinHost &) = delete;

    void Load(std::vector<AddinKey> keys);
    // The start, each in list order: OnConnection (ext_cm_Startup), OnAddInsUpdate, OnStartupComplete.
    bool ConnectAll();
    bool UpdateAll();
    bool CompleteAll();
    // The shutdown: OnBeginShutdown for each, then OnDisconnection (ext_dm_HostShutdown) in reverse
    // order of connection, each add-in released after its call, whatever it answered.
    void ShutdownAll();

    bool Connected(const ComAddIn *addin) const;
    void Disconnect(const ComAddIn *addin, ext_DisconnectMode mode);

    std::vector<KvxClientAddin> Snapshot() const;

private:
    using ExtensibilityCall = std::function<HRESULT(_IDTExtensibility2 *, SAFEARRAY **)>;

    struct Addin {
        AddinKey key;
        KvxAddinState state = KvxAddinListed;
        HRESULT result = S_OK;
        ComPtr<ComAddIn> comAddIn;
        ComPtr<_IDTExtensibility2> object;
    };

    void Connect(Addin &addin);
    void Disconnect(Addin &addin, ext_DisconnectMode mode);
    void Release(Addin &addin);
    HRESULT Call(Addin &addin, const wchar_t *name, const ExtensibilityCall &call);
    bool EachConnected(const wchar_t *name, const ExtensibilityCall &call);

    ClientHost &m_host;
    std::vector<Addin> m_list;
    std::vector<size_t> m_order;  // the connected ones, in order of connection
};

}  // namespace KvxClient
