// A store of the personal-folders stand-in with its primary context in the context manager, as
// the provider's logon leaves it (full IPM tree, named properties), for the tests of what works on
// a Korvex store's context.
#pragma once

#include <gtest/gtest.h>

#include <mapiutil.h>

#include <vector>

#include "Context/StoreContextManager.h"
#include "Mapi/Memory.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "PstFixture.h"

namespace Korvex::Test {

class ContextStoreTest : public KvxPstTest::PstTest {
protected:
    static constexpr wchar_t kProfile[] = L"ContextStore";

    void SetUp() override
    {
        PstTest::SetUp();
        Mapi::Memory::SetMemAllocRoutines(nullptr, MAPIAllocateBuffer, MAPIAllocateMore, MAPIFreeBuffer, FALSE);
        ASSERT_EQ(S_OK, Open().hr);
        IMsgStore *store = m_logon.store.Get();
        ULONG count = 0;
        LPSPropValue folders = nullptr;
        ASSERT_EQ(S_OK, HrValidateIPMSubtree(store, MAPI_FULL_IPM_TREE, &count, &folders, nullptr));
        MAPIFreeBuffer(folders);
        Mapi::NamedPropsManager::SetNamedProps(store);
        Mapi::ProfileParams params;
        params.bPrimaryStore = TRUE;
        params.wsDisplayName = L"Pat";
        params.wsFullEmailAddress = L"pat@example.test";
        params.wsProfileName = kProfile;
        Store::g_StoreContextManager.LockStoreContextManager();
        ASSERT_TRUE(Store::g_StoreContextManager.SetupContextForStore(store, store, kProfile));
        ASSERT_TRUE(Store::g_StoreContextManager.GetContextForStore(store, &m_context, 0));
        EXPECT_TRUE(m_context->InitStoreContext(m_logon.support, kProfile, params));
        Store::g_StoreContextManager.EnsureSinglePrimaryContext(m_context);
        Store::g_StoreContextManager.UnlockStoreContextManager();
    }
    void TearDown() override
    {
        if (m_context) {
            m_context->Release();
            m_context = nullptr;
        }
        if (m_logon.store) {
            const std::vector<BYTE> key = Binary(m_logon.store.Get(), PR_STORE_ENTRYID);
            while (Store::g_StoreContextManager.RemoveStoreContext(key)) {
            }
        }
        Store::g_StoreContextManager.DeleteAllSyncRequests();
        PstTest::TearDown();
    }

    Store::IStoreContext *m_context = nullptr;
};

}  // namespace Korvex::Test
