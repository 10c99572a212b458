// A store as the sync tests need it: a KVMS profile for a fresh account of the test server, the
// store provider's own logon to it (over the personal-folders provider, with a support object
// whose profile sections are the profile's), the store context that logon made and a
// synchronizer of that context whose connection goes to the server. Open makes the account and
// the profile; Attach logs on to a profile that an earlier Open made (in another process, say).
//   SyncedStore synced;
//   ASSERT_EQ(S_OK, synced.Open(folder, "KvxSynced"));
//   synced.Synchronizer()->TrySync();
//   synced.Close();   // also when the object goes; the profile goes with the one that made it
// Injections of the store's cases carry this process's agent text, so that concurrent test
// processes on one server keep them apart.
#pragma once

#include <windows.h>
#include <mapix.h>

#include <functional>
#include <string>

#include "OutlookHost.h"
#include "SupportDouble.h"
#include "TestServer.h"
#include "common/ComPtr.h"

namespace Korvex::Store {
class IStoreContext;
class KorvexMSProvider;
}  // namespace Korvex::Store
namespace Korvex::Sync {
class Synchronizer;
}

namespace Korvex::Test {

class SyncedStore {
public:
    SyncedStore() = default;
    ~SyncedStore() { Close(); }
    SyncedStore(const SyncedStore &) = delete;
    SyncedStore &operator=(const SyncedStore &) = delete;

    // A new account, the profile of that name (one left by an earlier run is replaced) with its
    // store file in folder, and the logon; beforeLogon (when given) runs between the account's
    // making and the logon, whose sign-in reads the account's information once.
    HRESULT Open(const std::wstring &folder, const std::string &profile,
                 const std::function<void(const std::wstring &account)> &beforeLogon = {});
    // The logon to the profile an earlier Open made; the profile stays when this one closes.
    HRESULT Attach(const std::string &profile);
    // Logs off; the synchronizer goes first, the profile last (when this object made it).
    void Close();
    // Logs off and on again, the profile kept.
    HRESULT Reopen();

    const TestServer &Server() const { return m_server; }
    const std::wstring &Account() const { return m_account.address; }
    const std::string &Profile() const { return m_profile; }
    // The store as the client gets it, and the personal-folders store inside it.
    IMsgStore *ClientStore() const { return m_store.Get(); }
    IMsgStore *InnerStore() const { return m_inner; }
    KvxPstTest::SupportDouble *Support() const { return m_support; }
    ::Korvex::Store::IStoreContext *Context() const { return m_context; }
    ::Korvex::Sync::Synchronizer *Synchronizer() const { return m_sync; }
    // The synchronizer made here becomes the context's too (what the context's own operations
    // ask for), until Close.
    void LendSynchronizer();

    // An injection for this process's requests; members are a JSON object's members without braces.
    bool Inject(const std::string &members) const;
    // Removes this process's injections.
    void ClearInjections() const;
    // Changes of the account's mailbox as another client makes them: a JSON list of change ops.
    bool Change(const std::string &ops) const;
    // The store's sync token; empty when it has none.
    std::wstring StoreToken() const;
    // The mailbox's current token as the server tells it.
    std::string ServerToken() const;

    static std::string AgentTag();
    static std::wstring AgentQuery();

private:
    HRESULT Logon();

    TestServer m_server;
    KvmsAccount m_account;
    std::string m_profile;
    bool m_ownsProfile = false;
    bool m_mapi = false;
    bool m_com = false;
    MAPIUID m_service{};
    MAPIUID m_provider{};
    KvxPlatform::ComPtr<IMsgServiceAdmin> m_services;
    ::Korvex::Store::KorvexMSProvider *m_pProvider = nullptr;
    KvxPstTest::SupportDouble *m_support = nullptr;
    KvxPlatform::ComPtr<IMSLogon> m_logon;
    KvxPlatform::ComPtr<IMsgStore> m_store;
    IMsgStore *m_inner = nullptr;
    ::Korvex::Store::IStoreContext *m_context = nullptr;
    ::Korvex::Sync::Synchronizer *m_sync = nullptr;
    bool m_ownSync = false;
    bool m_lent = false;
};

}  // namespace Korvex::Test
