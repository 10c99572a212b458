// The synced store of the sync tests: the store provider's logon to a KVMS profile of a fresh
// account of the test server gives the client the provider's store over the personal-folders
// store, a primary context of the account and its synchronizer; a case's settings come before
// the first sign-in; what the store keeps lasts a new logon of the profile.
#include <gtest/gtest.h>

#include "Context/StoreContextManager.h"
#include "LogCapture.h"
#include "Provider/KorvexMsgStore.h"
#include "SyncedStoreFixture.h"

namespace Korvex::Test::ChangeTracking {
namespace {

class SyncedStoreLogon : public SyncedStoreTest {
protected:
    void BeforeSignIn() override
    {
        m_before = m_account;
        m_sessionBefore = Rpc::UserSession::GetInstance(kProfile) != nullptr;
    }

    std::wstring m_before;
    bool m_sessionBefore = true;
};

TEST_F(SyncedStoreLogon, TheProfilesLogonGivesAPrimaryContextOfTheAccountAndItsSynchronizer)
{
    // A case's settings for the first sign-in come with the new account, before the logon.
    EXPECT_FALSE(m_before.empty());
    EXPECT_EQ(m_account, m_before);
    EXPECT_FALSE(m_sessionBefore);
    Store::KorvexMsgStore *own = Store::KorvexMsgStore::FromObject(m_synced.ClientStore());
    ASSERT_NE(nullptr, own);
    EXPECT_EQ(StoreP(), own->GetInnerStore());
    own->Release();
    EXPECT_TRUE(m_context->IsPrimaryStore());
    EXPECT_EQ(m_account, m_context->GetStoreOwnerEmail());
    GUID owner{};
    ASSERT_TRUE(m_context->GetStoreOwnerGuid(owner));
    wchar_t guid[64] = {};
    StringFromGUID2(owner, guid, 64);
    EXPECT_EQ(std::wstring(L"KORVEX_SYNC_LOCK_") + kProfile + L"_" + guid, m_sync->GetSyncLockName());
    // The session of the profile signed in to the server.
    Rpc::UserSession *session = Rpc::UserSession::GetInstance(kProfile);
    ASSERT_NE(nullptr, session);
    const wchar_t *token = session->AuthToken();
    EXPECT_TRUE(token && *token);

    SPropValue v{};
    v.ulPropTag = Tag(NamedProps::PR_KORVEX_CURR_SYNCTOKEN, PT_UNICODE);
    v.Value.lpszW = const_cast<wchar_t *>(L"321");
    ASSERT_EQ(S_OK, StoreP()->SetProps(1, &v, nullptr));
    ASSERT_EQ(S_OK, StoreP()->SaveChanges(KEEP_OPEN_READWRITE));
    ReopenStore();
    EXPECT_EQ(L"321", StoreToken());
    EXPECT_EQ(m_account, m_context->GetStoreOwnerEmail());
}

// A new logon of the profile counts one use of the store's context: the closed logon's use ended
// with it, although the client let go of the store after the logon's log-off.
TEST_F(SyncedStoreLogon, ALogonClosedAndMadeAgainCountsOneUseOfTheContext)
{
    ReopenStore();
    LogCapture log;
    Store::g_StoreContextManager.DumpStoreContexts();
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, std::wstring(L"uc:1  rc:")));
    EXPECT_EQ(1u, log.Count(Util::LogBits::General, L" uc:"));
}

}  // namespace
}  // namespace Korvex::Test::ChangeTracking
