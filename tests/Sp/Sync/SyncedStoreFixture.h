// The synchronizer's cases over a synced store (SyncedStore): a KVMS profile of a fresh account of
// the test server, the store provider's logon to it, the store context it made and that context's
// synchronizer, whose connection goes to the server. The change-store helpers work on the
// personal-folders store inside. Injections of a case carry this process's agent text, so that
// concurrent test processes keep them apart.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RegistrySandbox.h"
#include "Rpc/KorvexConnection.h"
#include "Rpc/UserSession.h"
#include "SyncedStore.h"
#include "SynchronizerFixture.h"
#include "TestServer.h"

namespace Korvex::Test::ChangeTracking {

// The primary store's profile parameters with the test server and the account.
inline Mapi::ProfileParams ServerProfileParams(const TestServer &server, const std::wstring &account)
{
    Mapi::ProfileParams params;
    params.bPrimaryStore = TRUE;
    params.wsProfileName = kProfile;
    params.wsServerName = server.Host().c_str();
    params.nServerPort = server.Port();
    params.nProxySelection = 1;
    params.wsEmailAddress = account.c_str();
    return params;
}

class SyncedStoreTest : public SynchronizerTest {
protected:
    void OpenTestStore() override
    {
        const std::wstring wide = kProfile;
        ASSERT_EQ(S_OK, m_synced.Open(m_dir.Path().wstring(), std::string(wide.begin(), wide.end()),
                                      [this](const std::wstring &account) {
                                          m_account = account;
                                          BeforeSignIn();
                                      }));
        Bind();
    }
    // What the first sign-in of the account reads once (the account's settings on the server, say).
    virtual void BeforeSignIn() {}
    void CloseTestStore() override
    {
        Unbind();
        m_synced.Close();
    }
    void SetUpSynchronizer() override
    {
        m_sync = m_synced.Synchronizer();
        ASSERT_NE(nullptr, m_sync);
        m_sync->AddRef();
        ASSERT_NE(nullptr, m_sync->GetConnection());
    }
    void TearDownSynchronizer() override { DropSynchronizer(); }

    // Logs off and on again, the profile and the store file kept.
    void ReopenStore()
    {
        DropSynchronizer();
        Unbind();
        ASSERT_EQ(S_OK, m_synced.Reopen());
        Bind();
        SetUpSynchronizer();
    }

    // Crashes a case provokes write no dumps (a dump of the test executable takes many seconds):
    // the install folder's dump library does not load.
    void WithoutCrashDumps()
    {
        const std::filesystem::path install = m_dir.Path() / L"install";
        std::filesystem::create_directories(install);
        std::ofstream(install / L"DBGHELP.DLL").put('x');
        RegistrySandbox::SetString(HKEY_LOCAL_MACHINE, kProductKey, L"InstallDirectory", install.wstring());
    }

    // The profile parameters of a second synchronizer over the same store and account.
    Mapi::ProfileParams ServerParams() const { return ServerProfileParams(m_server, m_account); }
    // The reports of a folder whose subject starts with the text.
    std::vector<ComPtr<IMessage>> Reports(IMAPIFolder *folder, const std::wstring &subject)
    {
        std::vector<ComPtr<IMessage>> out;
        ComPtr<IMAPITable> table = P::Contents(folder, 0);
        for (const Bytes &eid : P::EntryIds(table.Get())) {
            ComPtr<IMessage> m = P::OpenMessage(StoreP(), eid);
            if (P::Text(m.Get(), PR_SUBJECT_W).rfind(subject, 0) == 0) {
                out.push_back(m);
            }
        }
        return out;
    }

    void Inject(const std::string &members) { ASSERT_TRUE(m_synced.Inject(members)) << members; }
    void Change(const std::string &ops) { ASSERT_TRUE(m_synced.Change(ops)) << ops; }
    std::wstring StoreToken() { return m_synced.StoreToken(); }
    std::string ServerToken() { return m_synced.ServerToken(); }
    static std::string AgentTag() { return SyncedStore::AgentTag(); }
    static std::wstring AgentQuery() { return SyncedStore::AgentQuery(); }

    SyncedStore m_synced;
    const TestServer &m_server = m_synced.Server();
    std::wstring m_account;

private:
    // The change-store members over the synced store.
    void Bind()
    {
        IMsgStore *inner = m_synced.InnerStore();
        inner->AddRef();
        m_pst.store = ComPtr<IMsgStore>(inner);
        m_pst.support = m_synced.Support();
        m_pst.hr = S_OK;
        m_context = m_synced.Context();
        m_context->AddRef();
        m_ipm = P::Ipm(inner);
        m_account = m_synced.Account();
    }
    void Unbind()
    {
        Sync::ChangeManager::FreeChangeCache();
        m_ipm = ComPtr<IMAPIFolder>();
        if (m_context) {
            m_context->Release();
            m_context = nullptr;
        }
        m_pst = KvxPstTest::Logon();
    }
};

}  // namespace Korvex::Test::ChangeTracking
