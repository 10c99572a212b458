// The store's IExchangeManageStore over a wrapped store of the personal-folders stand-in with its
// primary context: entry ids of source keys, the existing-mailbox answer of CreateStoreEntryID and
// its refusals before any service is made; and, in a child with a MAPI session of the test
// server's account, a new mailbox found in the GAL whose delegate service cannot be configured.
#include <gtest/gtest.h>

#include <mapiutil.h>
#include <mapix.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ContextStoreTest.h"
#include "Mapi/FolderCreation.h"
#include "Mapi/NamedProps.h"
#include "Mapi/NamedPropsManager.h"
#include "Mapi/ProfileParams.h"
#include "OutlookHost.h"
#include "ProfileSandbox.h"
#include "RegistrySandbox.h"
#include "TempDir.h"
#include "TestServer.h"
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

// The profile's services by name, and whether any service or provider section holds a password
// (after deleting it from all of them when asked to forget it).
struct ProfileScan {
    std::vector<std::string> services;
    bool password = false;
};

ProfileScan ScanProfile(const std::string &profile, bool forget = false)
{
    ProfileScan scan;
    ComPtr<IProfAdmin> admin;
    ComPtr<IMsgServiceAdmin> services;
    ComPtr<IMAPITable> table;
    LPSRowSet rows = nullptr;
    LPTSTR name = reinterpret_cast<LPTSTR>(const_cast<char *>(profile.c_str()));
    SizedSPropTagArray(2, columns) = {2, {PR_SERVICE_UID, PR_SERVICE_NAME_A}};
    if (FAILED(MAPIAdminProfiles(0, admin.Put())) || FAILED(admin->AdminServices(name, nullptr, 0, 0, services.Put())) ||
        FAILED(services->GetMsgServiceTable(0, table.Put())) ||
        FAILED(HrQueryAllRows(table.Get(), reinterpret_cast<LPSPropTagArray>(&columns), nullptr, nullptr, 0, &rows))) {
        scan.password = true;  // unreadable: nothing can be told
        return scan;
    }
    auto holds = [&scan, forget](IProfSect *section) {
        SizedSPropTagArray(1, tags) = {1, {PR_KORVEX_ENCRYPTED_PWD}};
        if (section && forget) {
            section->DeleteProps(reinterpret_cast<LPSPropTagArray>(&tags), nullptr);
        }
        LPSPropValue value = nullptr;
        if (section && SUCCEEDED(HrGetOneProp(section, PR_KORVEX_ENCRYPTED_PWD, &value))) {
            scan.password = true;
        }
        MAPIFreeBuffer(value);
    };
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue *v = rows->aRow[i].lpProps;
        if (v[1].ulPropTag == PR_SERVICE_NAME_A) {
            scan.services.push_back(v[1].Value.lpszA);
        }
        if (v[0].ulPropTag != PR_SERVICE_UID || v[0].Value.bin.cb != sizeof(MAPIUID)) {
            continue;
        }
        LPMAPIUID uid = reinterpret_cast<LPMAPIUID>(v[0].Value.bin.lpb);
        ComPtr<IProfSect> section;
        services->OpenProfileSection(uid, nullptr, forget ? MAPI_MODIFY : 0, section.Put());
        holds(section.Get());
        ComPtr<IProviderAdmin> providers;
        ComPtr<IMAPITable> providerTable;
        LPSRowSet providerRows = nullptr;
        SizedSPropTagArray(1, providerColumns) = {1, {PR_PROVIDER_UID}};
        if (FAILED(services->AdminProviders(uid, 0, providers.Put())) ||
            FAILED(providers->GetProviderTable(0, providerTable.Put())) ||
            FAILED(HrQueryAllRows(providerTable.Get(), reinterpret_cast<LPSPropTagArray>(&providerColumns), nullptr,
                                  nullptr, 0, &providerRows))) {
            continue;
        }
        for (ULONG j = 0; j < providerRows->cRows; ++j) {
            const SPropValue &p = providerRows->aRow[j].lpProps[0];
            ComPtr<IProfSect> providerSection;
            if (p.ulPropTag == PR_PROVIDER_UID && p.Value.bin.cb == sizeof(MAPIUID) &&
                SUCCEEDED(providers->OpenProfileSection(reinterpret_cast<LPMAPIUID>(p.Value.bin.lpb), nullptr,
                                                        forget ? MAPI_MODIFY : 0, providerSection.Put()))) {
                holds(providerSection.Get());
            }
        }
        FreeProws(providerRows);
    }
    FreeProws(rows);
    return scan;
}

// A GAL entry as the sync writes it: its address, its aliases and its name.
HRESULT AddGalEntry(IMsgStore *store, const char *address, std::vector<const char *> aliases, const wchar_t *name)
{
    ComPtr<IMAPIFolder> gal(Mapi::GetKorvexFolder(store, const_cast<wchar_t *>(L"Global Address List")));
    Mapi::NamedProps *names = Mapi::NamedPropsManager::GetNamedPropsFromMAPIProp(store);
    ComPtr<IMessage> message;
    if (!gal || !names || FAILED(gal->CreateMessage(nullptr, 0, message.Put()))) {
        return E_FAIL;
    }
    SPropValue values[5] = {};
    values[0].ulPropTag = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidEmail1EmailAddress, PT_STRING8, names);
    values[0].Value.lpszA = const_cast<char *>(address);
    values[1].ulPropTag = Mapi::NAMED_PROP(Mapi::NamedProps::PR_CONTACT_MAIL_ALIASES, PT_MV_STRING8, names);
    values[1].Value.MVszA.cValues = static_cast<ULONG>(aliases.size());
    values[1].Value.MVszA.lppszA = const_cast<LPSTR *>(aliases.data());
    values[2].ulPropTag = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidEmail1AddressType, PT_UNICODE, names);
    values[2].Value.lpszW = const_cast<wchar_t *>(L"SMTP");
    values[3].ulPropTag = Mapi::NAMED_PROP(Mapi::NamedProps::PidLidEmail1DisplayName, PT_UNICODE, names);
    values[3].Value.lpszW = const_cast<wchar_t *>(name);
    values[4].ulPropTag = PR_SUBJECT_W;
    values[4].Value.lpszW = const_cast<wchar_t *>(name);
    HRESULT hr = message->SetProps(5, values, nullptr);
    if (aliases.empty()) {
        SizedSPropTagArray(1, none) = {1, {values[1].ulPropTag}};
        message->DeleteProps(reinterpret_cast<LPSPropTagArray>(&none), nullptr);
    }
    return FAILED(hr) ? hr : message->SaveChanges(0);
}

// A mailbox new to the profile, named by an alias in another letter case: found in the GAL, but
// the delegate service it needs refuses its configuration; the profile is left as it was.
KVX_CHILD_ROLE(new_mailbox_unconfigured)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ProfileSandbox profiles;
    TestServer server;
    // The mailbox's account on the server, for its account id.
    if (server.Control(L"POST", L"/seed",
                       "{\"accounts\": [{\"name\": \"sam.ray@example.test\", \"password\": \"sam-secret\", "
                       "\"displayName\": \"Sam Ray\"}]}")
            .status != 200) {
        return 40;
    }
    OutlookHost host;
    if (host.CreateProfile(server, args.at(0)) != S_OK || host.Logon() != S_OK || host.OpenDefaultStore() != S_OK) {
        return 41;
    }
    Store::KorvexMsgStore *own = Store::KorvexMsgStore::FromObject(host.Store());
    IMsgStore *inner = own ? own->GetInnerStore() : nullptr;
    if (!inner || FAILED(AddGalEntry(inner, "lee.park@example.test", {"lp@example.test"}, L"Lee Park")) ||
        FAILED(AddGalEntry(inner, "no.alias@example.test", {}, L"No Alias")) ||
        FAILED(AddGalEntry(inner, "sam.ray@example.test", {"sr@example.test", "Sam.Ray@Example.test"}, L"Sam Ray"))) {
        return 42;
    }
    // A profile that does not keep the password: the call hands it to the new service itself.
    const ProfileScan before = ScanProfile(host.ProfileName(), true);
    if (before.password) {
        return 43;
    }
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"StorePassword", 0);
    IExchangeManageStore *manage = nullptr;
    if (FAILED(host.Store()->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void **>(&manage))) || !manage) {
        return 44;
    }
    char mailbox[] = "SAM.RAY@example.test";
    ULONG cb = 5;
    LPENTRYID id = reinterpret_cast<LPENTRYID>(1);
    const HRESULT hr = manage->CreateStoreEntryID(nullptr, mailbox, 0, &cb, &id);
    manage->Release();
    own->Release();
    RegistrySandbox::SetDword(HKEY_CURRENT_USER, kProductKey, L"StorePassword", 1);
    // Found, its account id read, the service made: its configuration is what fails.
    if (hr != MAPI_E_NO_SUPPORT || cb != 0 || id != nullptr) {
        std::fprintf(stderr, "CreateStoreEntryID: %08lx\n", static_cast<unsigned long>(hr));
        return 45;
    }
    const ProfileScan after = ScanProfile(host.ProfileName());
    if (after.services != before.services) {
        return 46;
    }
    if (after.password) {
        return 47;
    }
    return host.ReleaseStore() == S_OK && host.Logoff() == S_OK ? 0 : 48;
}

TEST(CreateStoreEntryId, ANewMailboxWhoseServiceCannotBeConfiguredLeavesTheProfileAsItWas)
{
    TempDir folder;
    EXPECT_EQ(0, RunChild("new_mailbox_unconfigured", {folder.Path().wstring()}, 120000));
}

}  // namespace ExchangeManageStoreTestFile
}  // namespace Korvex::Test
