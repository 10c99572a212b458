// The store's IExchangeManageStore over a wrapped store of the personal-folders stand-in with its
// primary context: entry ids of source keys, the existing-mailbox answer of CreateStoreEntryID and
// its refusals before any service is made.
#include <gtest/gtest.h>

#include <mapiutil.h>

#include <vector>

#include "ContextStoreTest.h"
#include "Mapi/FolderCreation.h"
#include "Provider/CKorvexExchangeManageStore.h"
#include "Provider/KorvexMsgStore.h"
#include "Provider/ObjectManager.h"
#include "Rpc/UserSession.h"

namespace Korvex::Test {
namespace ExchangeManageStoreTestFile {

using KvxPstTest::ComPtr;

class ExchangeManageStore : public ContextStoreTest {
protected:
    void SetUp() override
    {
        ContextStoreTest::SetUp();
        ASSERT_NE(nullptr, m_context);
        IMsgStore *inner = m_logon.store.Get();
        inner->AddRef();
        IUnknown *out = nullptr;
        ASSERT_EQ(S_OK, Store::ObjectManager::WrapStoreObject(inner, nullptr, nullptr, &out, nullptr, false));
        m_store = static_cast<Store::KorvexMsgStore *>(static_cast<IMsgStore *>(out));
        ASSERT_EQ(S_OK, m_store->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void **>(&m_manage)));
        ASSERT_NE(nullptr, m_manage);
    }
    void TearDown() override
    {
        Rpc::UserSession::ReleaseSupportObject(kProfile);
        if (m_manage) {
            m_manage->Release();
        }
        if (m_store) {
            m_store->Release();
        }
        ContextStoreTest::TearDown();
    }
    static std::vector<BYTE> Bytes(ULONG cb, LPENTRYID id)
    {
        const BYTE *p = reinterpret_cast<const BYTE *>(id);
        return std::vector<BYTE>(p, p + cb);
    }

    Store::KorvexMsgStore *m_store = nullptr;
    IExchangeManageStore *m_manage = nullptr;
};

TEST_F(ExchangeManageStore, ASourceKeyOfFourBytesBecomesTheRootsEntryIdEndingInIt)
{
    const std::vector<BYTE> root = Binary(Ipm(m_logon.store.Get()).Get(), PR_ENTRYID);
    ASSERT_EQ(24u, root.size());
    BYTE folder[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    BYTE message[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    struct Case {
        ULONG folderSize;
        BYTE *folderKey;
        ULONG messageSize;
        BYTE *messageKey;
        const BYTE *expected;  // the key that ends the id; null when refused
    } cases[] = {
        {4, folder, 0, nullptr, folder},
        {4, folder, 4, message, message},  // the message's key wins
        {0, nullptr, 4, message, message},
        {4, folder, 5, message, nullptr},  // a message key of another size is not ignored
        {0, nullptr, 0, nullptr, nullptr},
        {2, folder, 0, nullptr, nullptr},
        {3, folder, 0, nullptr, nullptr},
        {5, folder, 0, nullptr, nullptr},
        {4, nullptr, 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "folder " << c.folderSize << " message " << c.messageSize);
        ULONG cb = 7;
        LPENTRYID id = reinterpret_cast<LPENTRYID>(1);
        const HRESULT hr = m_manage->EntryIDFromSourceKey(c.folderSize, c.folderKey, c.messageSize, c.messageKey, &cb, &id);
        if (!c.expected) {
            EXPECT_EQ(E_FAIL, hr);
            EXPECT_EQ(0u, cb);
            EXPECT_EQ(nullptr, id);
            continue;
        }
        ASSERT_EQ(S_OK, hr);
        ASSERT_EQ(24u, cb);
        std::vector<BYTE> expected(root.begin(), root.end() - 4);
        expected.insert(expected.end(), c.expected, c.expected + 4);
        EXPECT_EQ(expected, Bytes(cb, id));
        MAPIFreeBuffer(id);
    }
}

TEST_F(ExchangeManageStore, EachRequestGetsItsOwnObjectAndTheRestIsNotImplemented)
{
    IExchangeManageStore *second = nullptr;
    ASSERT_EQ(S_OK, m_store->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void **>(&second)));
    EXPECT_NE(m_manage, second);
    second->Release();
    ULONG rights = 0;
    LPMAPITABLE table = nullptr;
    EXPECT_EQ(E_NOTIMPL, m_manage->GetRights(0, nullptr, 0, nullptr, &rights));
    EXPECT_EQ(E_NOTIMPL, m_manage->GetMailboxTable(nullptr, &table, 0));
    EXPECT_EQ(E_NOTIMPL, m_manage->GetPublicFolderTable(nullptr, &table, 0));
}

TEST_F(ExchangeManageStore, AMailboxWithAStoreInTheProfileGetsThatStoresEntryId)
{
    // The owner's address in another letter case.
    char mailbox[] = "PAT@Example.Test";
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    ASSERT_EQ(S_OK, m_manage->CreateStoreEntryID(nullptr, mailbox, 0, &cb, &id));
    EXPECT_EQ(Binary(m_logon.store.Get(), PR_ENTRYID), Bytes(cb, id));
    MAPIFreeBuffer(id);
}

TEST_F(ExchangeManageStore, RefusalsComeBeforeAnyServiceIsAdded)
{
    ULONG cb = 9;
    LPENTRYID id = reinterpret_cast<LPENTRYID>(1);
    char empty[] = "";
    EXPECT_EQ(E_INVALIDARG, m_manage->CreateStoreEntryID(nullptr, nullptr, 0, &cb, &id));
    EXPECT_EQ(E_INVALIDARG, m_manage->CreateStoreEntryID(nullptr, empty, 0, &cb, &id));
    EXPECT_EQ(E_INVALIDARG, m_manage->CreateStoreEntryID(nullptr, empty, 0, nullptr, &id));
    char stranger[] = "sam@example.test";
    // No support object for the profile: the call fails.
    EXPECT_EQ(E_FAIL, m_manage->CreateStoreEntryID(nullptr, stranger, 0, &cb, &id));
    EXPECT_EQ(nullptr, id);
    // An empty address list: nobody to add.
    Rpc::UserSession::SetSupportObject(kProfile, m_logon.support);
    EXPECT_EQ(S_FALSE, m_manage->CreateStoreEntryID(nullptr, stranger, 0, &cb, &id));
    EXPECT_EQ(0u, cb);
    EXPECT_EQ(nullptr, id);
    // An entry that is not the user: no service either.
    ComPtr<IMAPIFolder> gal(Mapi::GetKorvexFolder(m_logon.store.Get(), const_cast<wchar_t *>(L"Global Address List")));
    ASSERT_TRUE(gal);
    SavedMessage(gal.Get(), L"Lee Park");
    EXPECT_EQ(E_FAIL, m_manage->CreateStoreEntryID(nullptr, stranger, 0, &cb, &id));
    EXPECT_EQ(0u, cb);
    EXPECT_EQ(nullptr, id);
}

}  // namespace ExchangeManageStoreTestFile
}  // namespace Korvex::Test
