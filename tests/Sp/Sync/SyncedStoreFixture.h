// A store of the stand-in with its context, a session of the store's profile signed in to an
// account of the test server, and a synchronizer whose connection goes to that server. Injections
// of a case carry this process's agent text, so that concurrent test processes keep them apart.
#pragma once

#include <string>

#include "Rpc/KorvexConnection.h"
#include "Rpc/UserSession.h"
#include "SynchronizerFixture.h"
#include "TestServer.h"

namespace Korvex::Test::ChangeTracking {

class SyncedStoreTest : public SynchronizerTest {
protected:
    void SetUp() override
    {
        SynchronizerTest::SetUp();
        m_account = SeedAccount();
        ASSERT_FALSE(m_account.empty());
        SignIn();
    }
    // A new session of the account (it reads the account's information when it signs in) and a
    // synchronizer over it.
    void SignIn()
    {
        DropSynchronizer();
        Rpc::UserSession::ReleaseSharedSessions();
        ASSERT_TRUE(Rpc::UserSession::CreateInstance(kProfile, m_account.c_str(), L"secret", m_server.Host().c_str(),
                                                     m_server.Port(), FALSE, 1, nullptr, false, 0, FALSE));
        const Mapi::ProfileParams params = ServerParams();
        NewSynchronizer(&params);
        ASSERT_NE(nullptr, m_sync->GetConnection());
    }
    Mapi::ProfileParams ServerParams() const
    {
        Mapi::ProfileParams params;
        params.bPrimaryStore = TRUE;
        params.wsProfileName = kProfile;
        params.wsServerName = m_server.Host().c_str();
        params.nServerPort = m_server.Port();
        params.nProxySelection = 1;
        params.wsEmailAddress = m_account.c_str();
        return params;
    }
    void TearDown() override
    {
        m_server.Control(L"DELETE", L"/inject?agent=" + AgentQuery());
        DropSynchronizer();
        Rpc::UserSession::ReleaseSharedSessions();
        SynchronizerTest::TearDown();
    }

    // An injection for this process's requests; members are a JSON object's members without braces.
    void Inject(const std::string &members)
    {
        const std::string agent = AgentTag();
        const TestServer::Reply reply =
            m_server.Control(L"POST", L"/inject", "{\"agent\": \"" + agent + "\", " + members + "}");
        ASSERT_EQ(200u, reply.status) << reply.body;
    }
    // Changes of the account's mailbox as another client makes them: a JSON list of change ops.
    void Change(const std::string &ops)
    {
        const std::string account(m_account.begin(), m_account.end());
        const TestServer::Reply reply =
            m_server.Control(L"POST", L"/change", "{\"account\": \"" + account + "\", \"ops\": " + ops + "}");
        ASSERT_EQ(200u, reply.status) << reply.body;
    }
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
    // The store's sync token; empty when it has none.
    std::wstring StoreToken()
    {
        const std::wstring token = P::Text(StoreP(), Tag(NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE));
        return token == L"<missing>" ? std::wstring() : token;
    }
    // The mailbox's current token as the server tells it.
    std::string ServerToken()
    {
        const TestServer::Reply reply = m_server.Control(L"GET", L"/mailbox?account=" + m_account);
        const size_t at = reply.body.find("\"token\":");
        if (at == std::string::npos) {
            return std::string();
        }
        size_t from = reply.body.find_first_of("0123456789", at);
        size_t end = reply.body.find_first_not_of("0123456789", from);
        return reply.body.substr(from, end - from);
    }

    static std::string AgentTag()
    {
        char tag[32];
        snprintf(tag, sizeof(tag), "P%X T", static_cast<unsigned>(GetCurrentProcessId()));
        return tag;
    }
    static std::wstring AgentQuery()
    {
        std::string tag = AgentTag();
        tag.replace(tag.find(' '), 1, "%20");
        return std::wstring(tag.begin(), tag.end());
    }

    TestServer m_server;
    std::wstring m_account;

private:
    std::wstring SeedAccount()
    {
        const std::string name = "sync-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(InterlockedIncrement(&s_accounts)) + "@example.test";
        const TestServer::Reply seeded = m_server.Control(
            L"POST", L"/seed", "{\"accounts\": [{\"name\": \"" + name + "\", \"password\": \"secret\"}]}");
        return seeded.status == 200 ? std::wstring(name.begin(), name.end()) : std::wstring();
    }
    static inline volatile LONG s_accounts = 0;
};

}  // namespace Korvex::Test::ChangeTracking
